/* gzip member decompressor (RFC 1952): header checks, the byte feed, the
   output window with its CRC-32, the table heap and the block loop. */
#include "gzip.h"

#include "halt.h"
#include "mem.h"
#ifdef GZ_HOST
#include "gz_host.h" /* the host harness's destination bound */
#endif

gz_state gz;

namespace {

/* The target writes wherever the memory map says; the host harness checks
   the destination's bound first. */
inline void dest_check([[maybe_unused]] uint32_t offset, [[maybe_unused]] uint32_t count) {
#ifdef GZ_HOST
  gz_host_dest_check(offset, count);
#endif
}

/* RFC 1952 FLG bits. */
constexpr uint32_t FLG_FHCRC = 0x02;
constexpr uint32_t FLG_FEXTRA = 0x04;
constexpr uint32_t FLG_FNAME = 0x08;
constexpr uint32_t FLG_FCOMMENT = 0x10;
constexpr uint32_t FLG_ENCRYPTED = 0x20; /* reserved bit 5, set by old encrypting gzips */
constexpr uint32_t FLG_RESERVED = 0xC0;

}  // namespace

void heap_init(uintptr_t start, uintptr_t end) {
  gz.heap_next = start;
  gz.heap_limit = end;
}

void *heap_take(int32_t size) {
  if (size < 0) boot_halt("Malloc error\n");
  uintptr_t block = (gz.heap_next + 7) & ~uintptr_t{7};
  gz.heap_next = block + static_cast<uint32_t>(size);
  if (gz.heap_next >= gz.heap_limit || gz.heap_next < block) boot_halt("\nOut of memory\n");
  return reinterpret_cast<void *>(block);
}

void heap_reset(uintptr_t mark) { gz.heap_next = mark; }

uint32_t feed_refill() {
  /* The whole member is handed out at once on the first request; a second
     request means the member needs more than its storage holds. An empty
     source has nothing to hand out at all. */
  if (gz.io.feed_size != 0 || gz.src_length == 0) boot_halt("ran out of input data\n");
  gz.io.feed_size = gz.src_length;
  gz.io.feed_buffer = gz.src_base;
  gz.io.feed_pos = 1;
  return gz.io.feed_buffer[0];
}

uint32_t feed_byte() { return feed_next(&gz.io); }

namespace {

#if UINTPTR_MAX > 0xFFFFFFFFu
/* a(x) b(x) mod P, both reflected (bit 31 holds x^0). crc_table[128] is
   the reflected polynomial: its byte's one bit leaves the register on the
   last of the eight steps. */
uint32_t crc_multiply(uint32_t a, uint32_t b) {
  const uint32_t poly = gz.crc_table[128];
  uint32_t product = 0;
  for (uint32_t m = 0x80000000u; m != 0; m >>= 1) {
    if (a & m) product ^= b;
    b = (b & 1) ? (b >> 1) ^ poly : b >> 1;
  }
  return product;
}
#endif

/* Builds the reflected CRC-32 table of RFC 1952 from the polynomial's
   exponents, one bit of n + 256 at a time. */
void crc_build() {
  static constexpr uint8_t exponents[] = {0, 1, 2, 4, 5, 7, 8, 10, 11, 12, 16, 22, 23, 26};
  uint32_t poly = 0;
  for (unsigned e = 0; e < sizeof exponents; e++) poly |= 1u << (31 - exponents[e]);
  gz.crc_table[0] = 0;
  for (uint32_t n = 1; n < 256; n++) {
    uint32_t c = 0;
    for (uint32_t k = n + 256; k != 1; k >>= 1) {
      c = (c & 1) ? (c >> 1) ^ poly : c >> 1;
      if (k & 1) c ^= poly;
    }
    gz.crc_table[n] = c;
  }
  /* crc_slice[j][n]: the CRC register after byte n and then j + 1 zero
     bytes, for the word-at-a-time update in window_flush. */
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t c = gz.crc_table[n];
    for (unsigned j = 0; j < CRC_ROUND - 1; j++) {
      c = gz.crc_table[c & 0xFF] ^ (c >> 8);
      gz.crc_slice[j][n] = c;
    }
  }
#if UINTPTR_MAX > 0xFFFFFFFFu
  /* A zero byte multiplies the register by x^8. */
  uint32_t shift = 0x80000000u; /* x^0, reflected */
  for (uint32_t i = 0; i < CRC_LANE; i++) shift = gz.crc_table[shift & 0xFF] ^ (shift >> 8);
  gz.crc_lane_shift[0] = shift;
  gz.crc_lane_shift[1] = crc_multiply(shift, shift);
#endif
  gz.crc_state = 0xFFFFFFFFu;
}

#if UINTPTR_MAX > 0xFFFFFFFFu
/* The CRC register after 8 bytes of w, from c, with the slice tables. */
inline uint32_t crc_word64(uint32_t c, uint64_t w) {
  const uint32_t(*t)[256] = gz.crc_slice;
  uint32_t a = c ^ static_cast<uint32_t>(w), b = static_cast<uint32_t>(w >> 32);
  return t[6][a & 0xFF] ^ t[5][(a >> 8) & 0xFF] ^ t[4][(a >> 16) & 0xFF] ^ t[3][a >> 24] ^ t[2][b & 0xFF] ^
         t[1][(b >> 8) & 0xFF] ^ t[0][(b >> 16) & 0xFF] ^ gz.crc_table[b >> 24];
}

/* A full window in three lanes: the register of each lane from 0 (the
   first from crc), moved past the lanes after it and added, which is the
   register of the whole since the CRC is linear. Returns the register
   after 3 CRC_LANE bytes, copied to out. */
uint32_t crc_lanes(uint32_t crc, const uint8_t *in, uint8_t *out) {
  uint32_t a = crc, b = 0, c = 0;
  for (uint32_t i = 0; i < CRC_LANE; i += 8) {
    const uint64_t u = *reinterpret_cast<const uint64_t *>(in + i);
    const uint64_t v = *reinterpret_cast<const uint64_t *>(in + CRC_LANE + i);
    const uint64_t w = *reinterpret_cast<const uint64_t *>(in + 2 * CRC_LANE + i);
    reinterpret_cast<mem_uword *>(out + i)->v = u;
    reinterpret_cast<mem_uword *>(out + CRC_LANE + i)->v = v;
    reinterpret_cast<mem_uword *>(out + 2 * CRC_LANE + i)->v = w;
    a = crc_word64(a, u);
    b = crc_word64(b, v);
    c = crc_word64(c, w);
  }
  return crc_multiply(a, gz.crc_lane_shift[1]) ^ crc_multiply(b, gz.crc_lane_shift[0]) ^ c;
}
#endif

}  // namespace

void window_flush() {
  uint32_t count = gz.io.window_fill;
  dest_check(gz.dest_offset, count);
  uint8_t *out = gz.dest_base + gz.dest_offset;
  const uint8_t *in = gz.io.out_window;
  uint32_t crc = gz.crc_state;
  /* A flush always starts at window position 0, which is 8-byte aligned,
     so the window is read a word at a time. The CRC register takes a
     word's bytes at once: byte i of (crc XOR word) still has n - 1 - i
     bytes of the word to pass, which its table in crc_slice accounts for.
     The empty asm statements keep the table addresses in registers instead
     of having them rebuilt from the constant address every round. */
#if UINTPTR_MAX > 0xFFFFFFFFu
  const uint32_t(*t)[256] = gz.crc_slice;
  const uint32_t *t0 = gz.crc_table;
  uint32_t rest = count;
  if (count == WINDOW_SIZE) {
    crc = crc_lanes(crc, in, out);
    in += 3 * CRC_LANE;
    out += 3 * CRC_LANE;
    rest -= 3 * CRC_LANE;
  }
  for (const uint8_t *const rounds_end = in + (rest & ~15u); in != rounds_end; in += 16, out += 16) {
    const uint64_t *words = reinterpret_cast<const uint64_t *>(in);
    uint64_t w0 = words[0], w1 = words[1];
    reinterpret_cast<mem_uword *>(out)[0].v = w0;
    reinterpret_cast<mem_uword *>(out)[1].v = w1;
    uint32_t a = crc ^ static_cast<uint32_t>(w0), b = static_cast<uint32_t>(w0 >> 32);
    uint32_t c = static_cast<uint32_t>(w1), d = static_cast<uint32_t>(w1 >> 32);
    crc = t[14][a & 0xFF] ^ t[13][(a >> 8) & 0xFF] ^ t[12][(a >> 16) & 0xFF] ^ t[11][a >> 24] ^
          t[10][b & 0xFF] ^ t[9][(b >> 8) & 0xFF] ^ t[8][(b >> 16) & 0xFF] ^ t[7][b >> 24] ^
          t[6][c & 0xFF] ^ t[5][(c >> 8) & 0xFF] ^ t[4][(c >> 16) & 0xFF] ^ t[3][c >> 24] ^
          t[2][d & 0xFF] ^ t[1][(d >> 8) & 0xFF] ^ t[0][(d >> 16) & 0xFF] ^ t0[d >> 24];
  }
#else
  const uint32_t *t0 = gz.crc_table, *t1 = gz.crc_slice[0], *t2 = gz.crc_slice[1], *t3 = gz.crc_slice[2];
  __asm__("" : "+r"(t0), "+r"(t1), "+r"(t2), "+r"(t3));
  const uint8_t *const words_end = in + (count & ~3u);
  auto crc_word = [&](uint32_t word) {
    crc ^= word;
    crc = t3[crc & 0xFF] ^ t2[(crc >> 8) & 0xFF] ^ t1[(crc >> 16) & 0xFF] ^ t0[crc >> 24];
  };
  if ((reinterpret_cast<uintptr_t>(out) & 3) == 0) {
    /* Eight words a round, written out so that the loop's overhead is
       shared by all eight; the destination is word aligned. */
    for (const uint8_t *rounds_end = gz.io.out_window + (count & ~31u); in != rounds_end; in += 32, out += 32) {
      const uint32_t *words = reinterpret_cast<const uint32_t *>(in);
      auto step = [&](unsigned j) {
        const uint32_t word = words[j];
        reinterpret_cast<uint32_t *>(out)[j] = word;
        crc_word(word);
      };
      step(0), step(1), step(2), step(3), step(4), step(5), step(6), step(7);
    }
  }
  for (; in != words_end; in += 4, out += 4) {
    uint32_t word = *reinterpret_cast<const uint32_t *>(in);
    mem_store32(out, word);
    crc_word(word);
  }
#endif
  for (const uint8_t *end = gz.io.out_window + count; in < end; in++, out++) {
    *out = *in;
    crc = t0[(crc ^ *in) & 0xFF] ^ (crc >> 8);
  }
  gz.crc_state = crc;
  gz.out_total += count;
  gz.dest_offset += count;
  gz.io.window_fill = 0;
}

namespace {

void skip_bytes(uint32_t count) {
  while (count--) (void)feed_byte();
}

void skip_string() {
  while (feed_byte() != 0) {
  }
}

}  // namespace

void gz_unpack(uint8_t *dest, const uint8_t *src, uint32_t length) {
  gz.dest_base = dest;
  gz.src_base = src;
  gz.src_length = length;
  crc_build();

  uint32_t id1 = feed_byte(), id2 = feed_byte(), method = feed_byte();
  if (id1 != 0x1F || (id2 != 0x8B && id2 != 0x9E)) boot_halt("bad gzip magic numbers");
  if (method != 8) boot_halt("internal error, invalid method");

  uint32_t flags = feed_byte();
  if (flags & FLG_ENCRYPTED) boot_halt("Input is encrypted\n");
  if (flags & FLG_FHCRC) boot_halt("Multi part input\n");
  if (flags & FLG_RESERVED) boot_halt("Input has invalid flags\n");
  skip_bytes(6); /* MTIME, XFL, OS */
  if (flags & FLG_FEXTRA) {
    uint32_t xlen = feed_byte();
    xlen |= feed_byte() << 8;
    skip_bytes(xlen);
  }
  if (flags & FLG_FNAME) skip_string();
  if (flags & FLG_FCOMMENT) skip_string();

  gz.io.window_fill = 0;
  gz.io.bit_buffer = 0;
  gz.io.bit_count = 0;
  int last = 0;
  do {
    uintptr_t mark = gz.heap_next;
    int result = decode_block(&gz.io, &last);
    heap_reset(mark);
    switch (result) {
      case INFLATE_OK: break;
      case INFLATE_BAD_DATA: boot_halt("invalid compressed format (err=1)");
      case INFLATE_BAD_CODE: boot_halt("invalid compressed format (err=2)");
      case INFLATE_NO_MEMORY: boot_halt("out of memory");
      default: boot_halt("invalid compressed format (other)");
    }
  } while (!last);

  /* Whole bytes the bit buffer read ahead belong to the trailer; the bits
     of a last partial byte are padding. */
  while (gz.io.bit_count >= 8) {
    gz.io.bit_count -= 8;
    gz.io.feed_pos -= 1;
  }
  window_flush();

  uint32_t stored_crc = 0, stored_length = 0;
  for (unsigned i = 0; i < 4; i++) stored_crc |= feed_byte() << (8 * i);
  for (unsigned i = 0; i < 4; i++) stored_length |= feed_byte() << (8 * i);
  if (stored_crc != (gz.crc_state ^ 0xFFFFFFFFu)) boot_halt("crc error");
  if (stored_length != gz.out_total) boot_halt("length error");
}
