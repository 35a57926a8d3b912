// Reads message fields (analysers/messages.h) back for the analysers' tests:
// a sink that keeps every message, and lookups by tag.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "analysers/messages.h"

// Turns the packed fields an analyser emits back into values a test can compare. The sink's
// callback runs parseFields on each emitted payload and appends a Message, so a test hands the
// sink to the analyser and then inspects messages and stats. Where a field is absent, text and
// number answer with a sentinel instead of failing.
struct Message {
  MessageKind kind;
  int direction;
  std::vector<std::pair<uint16_t, std::string>> fields;  // in order

  // The values of every field with `tag`.
  std::vector<std::string> all(uint16_t tag) const {
    std::vector<std::string> out;
    for (const auto &f : fields) {
      if (f.first == tag) out.push_back(f.second);
    }
    return out;
  }
  bool has(uint16_t tag) const { return !all(tag).empty(); }
  std::string text(uint16_t tag, size_t which = 0) const {
    auto v = all(tag);
    return which < v.size() ? v[which] : std::string("<none>");
  }
  uint64_t number(uint16_t tag, size_t which = 0) const {
    auto v = all(tag);
    uint64_t n = UINT64_MAX;
    if (which < v.size() && v[which].size() == 8) std::memcpy(&n, v[which].data(), 8);
    return n;
  }
  std::vector<uint16_t> list(uint16_t tag) const {
    std::string v = text(tag);
    std::vector<uint16_t> out(v.size() / 2);
    if (!out.empty()) std::memcpy(out.data(), v.data(), 2 * out.size());
    return out;
  }
};

// The fields of one payload, as the EVENT_MESSAGE record carries them.
inline std::vector<std::pair<uint16_t, std::string>> parseFields(const uint8_t *p, size_t n) {
  std::vector<std::pair<uint16_t, std::string>> out;
  size_t at = 0;
  // A field is an eight-byte header (tag at 0, length at 4, bytes 2 and 3 skipped) and then
  // unpadded data: after a 3-byte value the next field starts 11 bytes on.
  while (at + 8 <= n) {
    uint16_t tag;
    uint32_t length;
    std::memcpy(&tag, p + at, 2);
    std::memcpy(&length, p + at + 4, 4);
    // A length running past the end stops the parse; earlier fields are kept.
    if (at + 8 + length > n) break;
    out.emplace_back(tag, std::string(reinterpret_cast<const char *>(p + at + 8), length));
    at += 8 + length;
  }
  return out;
}

// sink holds pointers into this object, so use it where it was constructed: a copy's sink would
// still fill the original.
struct CollectingSink {
  std::vector<Message> messages;
  int64_t stats[MSTAT_COUNT] = {};
  MessageSettings settings = defaultMessageSettings();
  MessageSink sink;

  CollectingSink() {
    sink.context = this;
    sink.stats = stats;
    sink.settings = &settings;
    sink.emit = [](void *c, MessageKind kind, int dir, const MessageFields &f) {
      static_cast<CollectingSink *>(c)->messages.push_back({kind, dir, parseFields(f.bytes.data(), f.bytes.size())});
    };
  }
};
