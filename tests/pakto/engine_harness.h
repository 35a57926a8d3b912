// Drives the conversation engine without Java: frames in, events out as
// plain records, for the engine's tests and its fuzz target.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "conversations/conversations.h"

struct Event {
  int type, slot, direction, reason;
  int64_t stream, offset, length;
  std::string data;
};

struct Harness {
  Engine engine;
  std::vector<uint8_t> area = std::vector<uint8_t>(MIN_EVENT_BUFFER);
  std::vector<Event> events;

  explicit Harness(const EngineSettings &s) { engineInit(engine, s); }

  void begin() { engine.out.begin(area.data(), static_cast<long>(area.size())); }

  // Takes the records of the area, as the Java side reads them.
  void collect() {
    long at = 0;
    for (int i = 0; i < engine.out.count; i++) {
      const uint8_t *r = area.data() + at;
      Event e{};
      int32_t size;
      std::memcpy(&e.type, r + ev::TYPE, 4);
      std::memcpy(&size, r + ev::SIZE, 4);
      std::memcpy(&e.slot, r + ev::SLOT, 4);
      std::memcpy(&e.direction, r + ev::DIRECTION, 4);
      std::memcpy(&e.reason, r + ev::REASON, 4);
      std::memcpy(&e.stream, r + ev::STREAM, 8);
      std::memcpy(&e.offset, r + ev::OFFSET, 8);
      std::memcpy(&e.length, r + ev::LENGTH, 8);
      if (e.type == EVENT_DATA || e.type == EVENT_MESSAGE) e.data.assign(reinterpret_cast<const char *>(r + SHORT_RECORD), static_cast<size_t>(e.length));
      events.push_back(e);
      at += size;
    }
  }

  // One frame of the given link type, as a batch call feeds it (expiry
  // first), and whatever its events need to come out; `extra` bytes of it
  // were on the wire but not captured.
  void frame(const uint8_t *bytes, int length, int64_t time, int32_t linktype = 1, int64_t extra = 0) {
    begin();
    while (!engineExpire(engine)) {
      collect();
      begin();
    }
    engineFrame(engine, bytes, length, length + extra, time, walkFrame(bytes, length, linktype, Rules::Wide),
                linktype);
    collect();
    while (engine.out.spilling()) {
      begin();
      collect();
    }
  }

  void finish() {
    for (;;) {
      begin();
      const bool done = !engine.out.spilling() && engineFinish(engine);
      collect();
      if (done) break;
    }
  }

  int64_t stat(Stat s) const { return engine.stats[s]; }
};
