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
  gz.crc_state = 0xFFFFFFFFu;
}

#if UINTPTR_MAX > 0xFFFFFFFFu
/* The CRC register after the 16 bytes of u and v, from c, with the slice
   tables. */
inline uint32_t crc_word128(uint32_t c, uint64_t u, uint64_t v) {
  const uint32_t(*t)[256] = gz.crc_slice;
  const uint32_t a = c ^ static_cast<uint32_t>(u), b = static_cast<uint32_t>(u >> 32);
  const uint32_t d = static_cast<uint32_t>(v), e = static_cast<uint32_t>(v >> 32);
  return t[14][a & 0xFF] ^ t[13][(a >> 8) & 0xFF] ^ t[12][(a >> 16) & 0xFF] ^ t[11][a >> 24] ^
         t[10][b & 0xFF] ^ t[9][(b >> 8) & 0xFF] ^ t[8][(b >> 16) & 0xFF] ^ t[7][b >> 24] ^
         t[6][d & 0xFF] ^ t[5][(d >> 8) & 0xFF] ^ t[4][(d >> 16) & 0xFF] ^ t[3][d >> 24] ^
         t[2][e & 0xFF] ^ t[1][(e >> 8) & 0xFF] ^ t[0][(e >> 16) & 0xFF] ^ gz.crc_table[e >> 24];
}
#endif

/* A full window's CRC by folding, without tables for most of it. With y =
   x^32, the sum y^300 + y^155 + y^117 + y^89 + 1 is a multiple of the CRC
   polynomial P (found by a search over sums of five powers of y; checked
   below), and so is the same sum in x^64, its square. The window is a sum
   of machine words times powers of x^(word bits), the first word the
   highest; a word FOLD_SPAN = 300 or more words before the end may be
   taken out and added to the words 145, 183, 211 and 300 after it (its
   power times y^155, y^117, y^89 and 1 instead of y^300), which leaves the
   message the same modulo P, so its CRC is the same. Folding such words
   in order leaves zeros, which do not move a register that starts at 0,
   and the last FOLD_LAST words, whose CRC the tables take. The register
   the window starts from is added to its first word, which is the same as
   starting from it. */
constexpr int FOLD_SPAN = 300;
constexpr int FOLD_GAP[3] = {145, 183, 211}; /* the other terms' distances */
constexpr uint32_t WINDOW_WORDS = WINDOW_SIZE / sizeof(mem_word);
/* Words left to the tables: at least FOLD_SPAN, so that the words folded
   come in steps of 16. */
constexpr uint32_t FOLD_LAST = FOLD_SPAN + (WINDOW_WORDS - FOLD_SPAN) % 16;
/* Words folded between two slides of the buffer: a target keeps the
   buffer (FOLD_LAST + FOLD_ROUND words) to about 5 KiB of its stack; a
   64-bit host folds a window in one round. */
constexpr uint32_t FOLD_ROUND = sizeof(mem_word) == 4 ? 1200 : WINDOW_WORDS - FOLD_LAST;
static_assert(FOLD_ROUND % 16 == 0 && (WINDOW_WORDS - FOLD_LAST) % 16 == 0 && FOLD_LAST % 16 == 0,
              "folding and the slide go sixteen words at a time");
static_assert(FOLD_ROUND >= FOLD_LAST, "a full round holds the history of the next");

/* a(x) b(x) mod P, and x^n mod P, P in normal form (bit i holds x^i), for
   the check below. */
constexpr uint32_t crc_poly_mul(uint32_t a, uint32_t b) {
  uint64_t r = 0;
  for (unsigned i = 0; i < 32; i++)
    if (b >> i & 1) r ^= uint64_t{a} << i;
  for (unsigned i = 63; i >= 32; i--)
    if (r >> i & 1) r ^= uint64_t{0x104C11DB7} << (i - 32);
  return static_cast<uint32_t>(r);
}
constexpr uint32_t crc_poly_xpow(uint64_t n) {
  uint32_t r = 1, base = 2;
  for (; n; n >>= 1, base = crc_poly_mul(base, base))
    if (n & 1) r = crc_poly_mul(r, base);
  return r;
}
constexpr uint64_t WORD_BITS = 8 * sizeof(mem_word);
static_assert((crc_poly_xpow(WORD_BITS * FOLD_SPAN) ^ crc_poly_xpow(WORD_BITS * (FOLD_SPAN - FOLD_GAP[0])) ^
               crc_poly_xpow(WORD_BITS * (FOLD_SPAN - FOLD_GAP[1])) ^
               crc_poly_xpow(WORD_BITS * (FOLD_SPAN - FOLD_GAP[2])) ^ 1) == 0,
              "the folding sum is a multiple of the CRC polynomial");

/* An aligned machine word over bytes of any type. */
struct [[gnu::may_alias]] mem_aword {
  mem_word v;
};

/* The word at p with what the folded words at p - FOLD_SPAN ... p - 1
   add to it. */
[[gnu::always_inline]] inline mem_word fold_word(const mem_word *p, mem_word w) {
  return w ^ p[-FOLD_GAP[0]] ^ p[-FOLD_GAP[1]] ^ p[-FOLD_GAP[2]] ^ p[-FOLD_SPAN];
}

/* Words in the last round, and the buffer: the last round's words, the
   zeros above them and the history below them fit. */
constexpr uint32_t FOLD_LAST_ROUND = (WINDOW_WORDS - FOLD_LAST - 1) % FOLD_ROUND + 1;
constexpr uint32_t FOLD_BUFFER =
    FOLD_LAST + (FOLD_LAST_ROUND + FOLD_LAST > FOLD_ROUND ? FOLD_LAST_ROUND + FOLD_LAST : FOLD_ROUND);

/* Clears the FOLD_LAST words at z, sixteen a round. */
[[gnu::always_inline]] inline void zero_history(mem_word *z) {
  for (mem_word *const end = z + FOLD_LAST; z != end; z += 16)
    for (unsigned d = 0; d < 16; d++) z[d] = 0;
}

/* Folds a full window from the register crc in buf (FOLD_BUFFER words)
   and copies it to out (word aligned), all but its last FOLD_LAST words;
   returns h such that fold_word(h + j, word) is the last words' word j as
   folded, and the CRC of these from 0 is the window's from crc.
   buf[FOLD_LAST + j] is word j of a round with what the folded words
   before it added; below it lie the last FOLD_LAST words of the round
   before: zeros before the first round, but for the register, which
   stands in the word FOLD_SPAN before the first and so is added to it. */
const mem_word *fold_window(uint32_t crc, const uint8_t *in, uint8_t *out, mem_word *__restrict buf) {
  const auto *words = reinterpret_cast<const mem_aword *>(in);
  auto *__restrict dest = reinterpret_cast<mem_aword *>(out);
  mem_word *const f = buf + FOLD_LAST;
  zero_history(buf);
  f[-FOLD_SPAN] = crc;
  const mem_aword *const folds_end = words + (WINDOW_WORDS - FOLD_LAST);
  mem_word *p;
  for (;;) {
    const auto left = static_cast<uint32_t>(folds_end - words);
    p = f;
#if UINTPTR_MAX > 0xFFFFFFFFu
    /* A plain loop over the round, which the compiler runs two words at
       a time in vector registers where the machine has them: the words a
       word takes from lie at least FOLD_GAP[0] words behind it. */
    {
      const int n = static_cast<int>(left < FOLD_ROUND ? left : FOLD_ROUND);
      const mem_word *__restrict src = &words->v;
      mem_word *__restrict to = &dest->v;
      mem_word *__restrict q = p;
      for (int j = 0; j < n; j++) {
        const mem_word w = src[j];
        to[j] = w;
        q[j] = w ^ q[j - FOLD_GAP[0]] ^ q[j - FOLD_GAP[1]] ^ q[j - FOLD_GAP[2]] ^ q[j - FOLD_SPAN];
      }
      words += n;
      dest += n;
      p += n;
    }
#else
    for (const mem_aword *const round_end = words + (left < FOLD_ROUND ? left : FOLD_ROUND); words != round_end;
         words += 16, dest += 16, p += 16) {
      auto step = [&](unsigned d) {
        const mem_word w = words[d].v;
        dest[d].v = w;
        p[d] = fold_word(p + d, w);
      };
      step(0), step(1), step(2), step(3), step(4), step(5), step(6), step(7);
      step(8), step(9), step(10), step(11), step(12), step(13), step(14), step(15);
    }
#endif
    if (words == folds_end) break;
    /* Slide: the last FOLD_LAST words folded go below the next round. */
    for (mem_word *to = buf; to != f; to += 16) {
      const mem_word *from = p - FOLD_LAST + (to - buf);
      for (unsigned d = 0; d < 16; d++) to[d] = from[d];
    }
  }
  /* The last words take nothing from words that are not folded: the
     FOLD_LAST words above the last round are zeros. */
  zero_history(p);
  return p;
}

}  // namespace

void window_flush() {
  uint32_t count = gz.io.window_fill;
  dest_check(gz.dest_offset, count);
  uint8_t *out = gz.dest_base + gz.dest_offset;
  const uint8_t *in = gz.io.out_window;
  uint32_t crc = gz.crc_state;
  /* A full window to a word-aligned destination is folded, and the tables
     take only its last words (fold_window). */
  const bool fold = count == WINDOW_SIZE && (reinterpret_cast<uintptr_t>(out) & (sizeof(mem_word) - 1)) == 0;
  mem_word fold_buf[FOLD_BUFFER];
  const mem_word *const h = fold ? fold_window(crc, in, out, fold_buf) : nullptr;
  constexpr uint32_t FOLDED_BYTES = (WINDOW_WORDS - FOLD_LAST) * sizeof(mem_word);
  /* Otherwise the window is read a word at a time (a flush always starts
     at window position 0, which is 8-byte aligned). The CRC register
     takes a word's bytes at once: byte i of (crc XOR word) still has
     n - 1 - i bytes of the word to pass, which its table in crc_slice
     accounts for. The empty asm statements keep the table addresses in
     registers instead of having them rebuilt from the constant address
     every round. */
#if UINTPTR_MAX > 0xFFFFFFFFu
  const uint32_t *t0 = gz.crc_table;
  if (fold) {
    crc = 0;
    const uint64_t *words = reinterpret_cast<const uint64_t *>(in + FOLDED_BYTES);
    for (uint32_t j = 0; j < FOLD_LAST; j += 2) {
      const uint64_t u = words[j], v = words[j + 1];
      reinterpret_cast<mem_uword *>(out + FOLDED_BYTES + 8 * j)[0].v = u;
      reinterpret_cast<mem_uword *>(out + FOLDED_BYTES + 8 * j)[1].v = v;
      crc = crc_word128(crc, fold_word(h + j, u), fold_word(h + j + 1, v));
    }
    in += WINDOW_SIZE;
    out += WINDOW_SIZE;
  }
  for (const uint8_t *const rounds_end = gz.io.out_window + (count & ~15u); in < rounds_end; in += 16, out += 16) {
    const uint64_t *words = reinterpret_cast<const uint64_t *>(in);
    uint64_t w0 = words[0], w1 = words[1];
    reinterpret_cast<mem_uword *>(out)[0].v = w0;
    reinterpret_cast<mem_uword *>(out)[1].v = w1;
    crc = crc_word128(crc, w0, w1);
  }
#else
  const uint32_t *t0 = gz.crc_table, *t1 = gz.crc_slice[0], *t2 = gz.crc_slice[1], *t3 = gz.crc_slice[2];
  __asm__("" : "+r"(t0), "+r"(t1), "+r"(t2), "+r"(t3));
  const uint8_t *const words_end = gz.io.out_window + (count & ~3u);
  auto crc_word = [&](uint32_t word) {
    crc ^= word;
    crc = t3[crc & 0xFF] ^ t2[(crc >> 8) & 0xFF] ^ t1[(crc >> 16) & 0xFF] ^ t0[crc >> 24];
  };
  if (fold) {
    crc = 0;
    in += FOLDED_BYTES;
    out += FOLDED_BYTES;
    for (const mem_word *p = h; in != gz.io.out_window + WINDOW_SIZE; in += 4, out += 4, p++) {
      const uint32_t word = *reinterpret_cast<const uint32_t *>(in);
      *reinterpret_cast<uint32_t *>(out) = word;
      crc_word(fold_word(p, word));
    }
  }
  for (; in < words_end; in += 4, out += 4) {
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
  if (count == WINDOW_SIZE) gz.io.last_round = gz.dest_base + gz.dest_offset;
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
  gz.io.last_round = nullptr;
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
