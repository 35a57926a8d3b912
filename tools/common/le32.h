/* Little-endian 32-bit words in byte buffers: the target's byte order, in
   which the image tool and the ELF reader read and write words of files. */
#ifndef TOOLS_COMMON_LE32_H
#define TOOLS_COMMON_LE32_H

#include <cstdint>

[[nodiscard]] inline uint32_t le32_get(const uint8_t *p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline void le32_put(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

#endif
