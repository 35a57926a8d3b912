// The message fields' writer and the analysers' default settings.
#include "analysers/messages.h"

#include "codec/decoders.h"

void MessageFields::list16(uint16_t tag, const uint8_t *wire, size_t count) {
  // Kept as an offset, not a pointer, because add may move the buffer when it grows.
  const size_t at = bytes.size();
  add(tag, nullptr, 2 * count);
  for (size_t i = 0; i < count; i++) {
    const uint16_t v = get16(wire + 2 * i);
    // The 8 skips the field's header: in a field at offset 0, entry 1 lands at byte 10.
    std::memcpy(bytes.data() + at + 8 + 2 * i, &v, 2);
  }
}

MessageSettings defaultMessageSettings() {
  MessageSettings s{};
  s.values[MSET_PROTOCOLS] = 0;
  // 16 MiB, 16,777,216 bytes; the header bound below is 64 KiB, 65,536.
  s.values[MSET_MAX_BODY] = 16 << 20;
  s.values[MSET_MAX_HEADER] = 64 << 10;
  s.values[MSET_DNS_PORT] = 0;
  s.values[MSET_DATA_EVENTS] = 1;
  return s;
}
