// internetChecksum and the pseudo-header sums against hand-worked RFC 1071
// and RFC 768/793 examples.
#include "codec/encoders.h"

#include <cstdio>
#include <random>
#include <vector>

// RFC 1071 word by word, the plain way: the control for the optimised sum.
static uint16_t referenceChecksum(const uint8_t *bytes, size_t length, uint32_t initialSum) {
  uint64_t sum = initialSum;
  for (size_t i = 0; i < length; i += 2)
    sum += static_cast<uint32_t>(bytes[i] << 8 | (i + 1 < length ? bytes[i + 1] : 0));
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

static int failures = 0;

static void expect(const char *what, unsigned got, unsigned want) {
  if (got != want) {
    std::printf("FAIL %s: got 0x%04x, want 0x%04x\n", what, got, want);
    ++failures;
  }
}

int main() {
  // RFC 1071 section 3 example: the words sum to 0x2ddf0, folded 0xddf2.
  const uint8_t rfc[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  expect("RFC 1071 example", internetChecksum(rfc, sizeof rfc, 0), 0x220d);
  // An odd trailing byte counts as its high half: 0x0100 + 0x0200.
  const uint8_t odd[] = {0x01, 0x00, 0x02};
  expect("odd length", internetChecksum(odd, sizeof odd, 0), static_cast<uint16_t>(~0x0300));
  // A sum of 0xFFFF complements to 0. 0xFFFF + 0xFFFF + 0x0002 = 0x20000
  // needs a fold that carries again: 0x1FFFE + 2 -> 0x0002.
  const uint8_t ones[] = {0xff, 0xff};
  expect("all ones", internetChecksum(ones, sizeof ones, 0), 0x0000);
  const uint8_t carry[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x02};
  expect("double carry", internetChecksum(carry, sizeof carry, 0), static_cast<uint16_t>(~0x0002));
  // A real IPv4 header (checksum field zero) from a captured ping: 0xb861.
  const uint8_t ip[] = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                        0x00, 0x00, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7};
  expect("IPv4 header", internetChecksum(ip, sizeof ip, 0), 0xb861);
  // The initial sum is added before folding.
  expect("initial sum", internetChecksum(nullptr, 0, 0x1234), static_cast<uint16_t>(~0x1234));

  // IPv4 pseudo-header: 127.0.0.1 -> 127.0.0.2, UDP, length 12:
  // 0x7f00 + 0x0001 + 0x7f00 + 0x0002 + 17 + 12.
  uint8_t v4[20] = {0x45};
  const uint8_t v4addresses[] = {127, 0, 0, 1, 127, 0, 0, 2};
  for (int i = 0; i < 8; ++i) v4[12 + i] = v4addresses[i];
  expect("IPv4 pseudo-header", pseudoHeaderSum(v4, 17, 12), 0x7f00 + 1 + 0x7f00 + 2 + 17 + 12);
  // IPv6 pseudo-header: ::1 -> ::1, TCP, length 0x12345 (32-bit field).
  uint8_t v6[40] = {0x60};
  v6[23] = 1;
  v6[39] = 1;
  expect("IPv6 pseudo-header", pseudoHeaderSum(v6, 6, 0x12345), 1 + 1 + 0x0001 + 0x2345 + 6);

  // Every length from 0 to 1600 bytes, every start alignment, random bytes
  // and pseudo-header sums, and all-0xFF buffers that carry the most.
  std::mt19937 random(12345);
  std::vector<uint8_t> buffer(1608);
  for (size_t length = 0; length <= 1600; ++length) {
    for (int fill = 0; fill < 2; ++fill) {
      for (auto &b : buffer) b = fill ? 0xFF : static_cast<uint8_t>(random());
      const size_t start = length % 8;
      const uint32_t initial = fill ? 0xFFFFFFFFu : static_cast<uint32_t>(random());
      const uint16_t got = internetChecksum(buffer.data() + start, length, initial);
      const uint16_t want = referenceChecksum(buffer.data() + start, length, initial);
      if (got != want && failures < 10) {
        std::printf("FAIL length %zu fill %d: got 0x%04x, want 0x%04x\n", length, fill, got, want);
        ++failures;
      }
    }
  }
  if (failures == 0) std::printf("all checksum cases pass\n");
  return failures == 0 ? 0 : 1;
}
