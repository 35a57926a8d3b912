// Internet checksum of IPv4 headers, ICMP, TCP and UDP (RFC 1071).
#include "encoders.h"

static uint64_t addWords(uint64_t sum, const uint8_t *bytes, size_t length) {
  size_t i = 0;
  for (; i + 1 < length; i += 2) sum += static_cast<uint32_t>(bytes[i] << 8 | bytes[i + 1]);
  // An odd trailing byte counts as if followed by a zero byte.
  if (i < length) sum += static_cast<uint32_t>(bytes[i]) << 8;
  return sum;
}

uint16_t internetChecksum(const uint8_t *bytes, size_t length, uint32_t initialSum) {
  // Summed in 64 bits so that no length overflows the accumulator; the
  // carries are folded back until none is left (twice suffices for a
  // 32-bit sum).
  uint64_t sum = addWords(initialSum, bytes, length);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

uint32_t pseudoHeaderSum(const uint8_t *ipHeader, uint8_t protocol, uint32_t length) {
  uint64_t sum;
  if ((ipHeader[0] >> 4) == 4) {
    // Source and destination (bytes 12-19), zero, protocol, 16-bit length.
    sum = addWords(0, ipHeader + 12, 8) + protocol + (length & 0xFFFF);
  } else {
    // Source and destination (bytes 8-39), 32-bit length, zeros, next header.
    sum = addWords(0, ipHeader + 8, 32) + (length >> 16) + (length & 0xFFFF) + protocol;
  }
  while (sum >> 32) sum = (sum & 0xFFFFFFFF) + (sum >> 32);
  return static_cast<uint32_t>(sum);
}
