// Internet checksum of IPv4 headers, ICMP, TCP and UDP (RFC 1071).
#include "codec/encoders.h"

#include <cstring>

// Sum of the bytes as 16-bit words in the host's byte order, which RFC 1071
// section 2 (B) allows: the folded sum only needs a byte swap at the end on
// a little-endian host. 32-bit loads into a 64-bit accumulator keep the
// loop short; 2^32 of them would be needed to overflow it.
static uint64_t addHostWords(uint64_t sum, const uint8_t *bytes, size_t length) {
  size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    uint32_t word;
    std::memcpy(&word, bytes + i, 4);
    sum += word;
  }
  if (i + 2 <= length) {
    uint16_t half;
    std::memcpy(&half, bytes + i, 2);
    sum += half;
    i += 2;
  }
  // An odd trailing byte counts as if followed by a zero byte: the first
  // byte of a host-order word.
  if (i < length) {
    const uint8_t pair[2] = {bytes[i], 0};
    uint16_t half;
    std::memcpy(&half, pair, 2);
    sum += half;
  }
  return sum;
}

static uint16_t fold(uint64_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(sum);
}

static uint16_t swapOnLittleEndian(uint16_t value) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return static_cast<uint16_t>(value << 8 | value >> 8);
#else
  return value;
#endif
}

uint16_t internetChecksum(const uint8_t *bytes, size_t length, uint32_t initialSum) {
  // The initial sum is in network order; brought into host order it joins
  // the host-order sum, and the folded total goes back to network order.
  const uint64_t sum = addHostWords(swapOnLittleEndian(fold(initialSum)), bytes, length);
  return static_cast<uint16_t>(~swapOnLittleEndian(fold(sum)));
}

uint32_t pseudoHeaderSum(const uint8_t *ipHeader, uint8_t protocol, uint32_t length) {
  // Network-order words of the addresses, then protocol and length.
  auto words = [](const uint8_t *p, size_t n) {
    uint64_t s = 0;
    for (size_t i = 0; i < n; i += 2) s += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
    return s;
  };
  uint64_t sum;
  if ((ipHeader[0] >> 4) == 4) {
    // Source and destination (bytes 12-19), zero, protocol, 16-bit length.
    sum = words(ipHeader + 12, 8) + protocol + (length & 0xFFFF);
  } else {
    // Source and destination (bytes 8-39), 32-bit length, zeros, next header.
    sum = words(ipHeader + 8, 32) + (length >> 16) + (length & 0xFFFF) + protocol;
  }
  while (sum >> 32) sum = (sum & 0xFFFFFFFF) + (sum >> 32);
  return static_cast<uint32_t>(sum);
}
