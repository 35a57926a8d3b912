// libFuzzer target of the conversation engine: the input is a sequence of
// frames, each a 2-byte length, a 1-byte time step (milliseconds) and the
// frame's bytes, fed as one Ethernet or raw-IP capture (first byte's low
// bit) to an engine with small bounds, so that evictions, timeouts and the
// spill all run. The first byte's next bits choose delivery ahead of holes
// and whether frames were cut by a snapshot length (each frame then lacks
// as many bytes as its time step). The bounds are checked after every frame.
#include <cstdlib>

#include "engine_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  EngineSettings s = defaultSettings();
  s.values[SET_FRAGMENT_MEMORY] = 16 << 10;
  s.values[SET_MAX_FLOWS] = 16;
  s.values[SET_HELD_PER_STREAM] = 4 << 10;
  s.values[SET_HELD_TOTAL] = 8 << 10;
  s.values[SET_IDLE_TIMEOUT] = 200 * 1000000ll;
  s.values[SET_FRAGMENT_TIMEOUT] = 100 * 1000000ll;
  s.values[SET_ACTIVE_TIMEOUT] = 500 * 1000000ll;
  s.values[SET_PLACE_AHEAD] = (data[0] >> 1) & 1;
  const bool cut = (data[0] >> 2) & 1;
  static Harness *h = nullptr;
  delete h;
  h = new Harness(s);
  const int32_t linktype = data[0] & 1 ? LINKTYPE_RAW : LINKTYPE_ETHERNET;
  size_t at = 1;
  int64_t time = 0;
  while (at + 3 <= size) {
    size_t length = static_cast<size_t>(data[at]) << 8 | data[at + 1];
    const int step = data[at + 2];
    time += step * 1000000ll;
    at += 3;
    if (length > size - at) length = size - at;
    // An exact copy, so that a read past the frame is caught.
    uint8_t *frame = static_cast<uint8_t *>(std::malloc(length ? length : 1));
    std::memcpy(frame, data + at, length);
    h->frame(frame, static_cast<int>(length), time, linktype, cut ? step : 0);
    std::free(frame);
    at += length;
    if (h->stat(STAT_FRAGMENT_BYTES_NOW) > s.values[SET_FRAGMENT_MEMORY] ||
        h->stat(STAT_FLOWS_NOW) > s.values[SET_MAX_FLOWS] ||
        h->stat(STAT_HELD_BYTES_NOW) > s.values[SET_HELD_TOTAL]) {
      std::abort();
    }
    h->events.clear();
  }
  h->finish();
  if (h->stat(STAT_FLOWS_NOW) != 0 || h->stat(STAT_FRAGMENT_BYTES_NOW) != 0 || h->stat(STAT_HELD_BYTES_NOW) != 0) std::abort();
  return 0;
}
