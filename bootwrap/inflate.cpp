/* DEFLATE block decoder (RFC 1951): stored, fixed and dynamic blocks, with
   multi-level lookup tables built per block from the heap of inflate_io.h.
   It reads, writes and allocates only through inflate_io.h. */
#include "inflate.h"

#include "halt.h"
#include "inflate_io.h"
#include "mem.h"

namespace {

/* Length bases and extra bits of literal/length symbols 257-287 (RFC 1951
   3.2.5); 286 and 287 carry op OP_INVALID so that they decode as invalid. */
const uint16_t length_base[31] = {
    3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23,  27, 31,
    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,   0};
const uint16_t length_extra[31] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
    3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, OP_INVALID, OP_INVALID};
/* Distance bases and extra bits of distance symbols 0-29. */
const uint16_t dist_base[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint16_t dist_extra[30] = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
/* bit_mask[n] = 2^n - 1: the next n bits of the bit buffer. */
const uint16_t bit_mask[17] = {
    0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF,
    0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};
/* Order in which a dynamic block lists the code-length code's lengths. */
const uint32_t clen_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr unsigned MAX_LIT_CODES = 288; /* literal/length symbols of the fixed code */
constexpr unsigned MAX_DYN_LENGTHS = 286 + 30;

/* The block headers' bit reader, straight on io. */

/* Ensures at least n (at most 16) bits in the bit buffer, byte by byte. */
void fill_bits(inflate_io *io, uint32_t n) {
  while (io->bit_count < n) {
    io->bit_buffer |= static_cast<bitbuf_t>(feed_next(io)) << io->bit_count;
    io->bit_count += 8;
  }
}

void drop_bits(inflate_io *io, uint32_t n) {
  io->bit_buffer >>= n;
  io->bit_count -= n;
}

[[nodiscard]] uint32_t next_bits(const inflate_io *io, uint32_t n) {
  return static_cast<uint32_t>(io->bit_buffer) & bit_mask[n];
}

/* fill_bits, then the next n bits, dropped. */
[[nodiscard]] uint32_t read_bits(inflate_io *io, uint32_t n) {
  fill_bits(io, n);
  uint32_t v = next_bits(io, n);
  drop_bits(io, n);
  return v;
}

}  // namespace

void dtab_release(const DecodeEntry *set) {
  /* Tables come back with the heap reset after the block; the walk only
     visits the chain through each table's header slot. */
  while (set) set = set[-1].next;
}

namespace {

/* A slot seen as the two words it spans: op in bits 0-7 and bits in bits
   8-15 of the first (its padding written as zeros), the value in the
   second. Two stores where the three fields would take three. */
struct [[gnu::may_alias]] slot_words {
  uint32_t head;
  uintptr_t tail;
};
static_assert(sizeof(slot_words) == sizeof(DecodeEntry) && offsetof(DecodeEntry, op) == 0 &&
                  offsetof(DecodeEntry, bits) == 1 && offsetof(DecodeEntry, value) == offsetof(slot_words, tail),
              "a slot is the two words of slot_words");

[[gnu::always_inline]] inline void put_slot(DecodeEntry *q, uint32_t head, uint32_t value) {
  auto *words = reinterpret_cast<slot_words *>(q);
  words->head = head;
  words->tail = value;
}

/* The low k bits of x (below 2^16) in reverse order. */
[[gnu::always_inline]] inline uint32_t reverse_bits(uint32_t x, unsigned k) {
  x = (x & 0x5555) << 1 | (x >> 1 & 0x5555);
  x = (x & 0x3333) << 2 | (x >> 2 & 0x3333);
  x = (x & 0x0F0F) << 4 | (x >> 4 & 0x0F0F);
  x = (x & 0x00FF) << 8 | x >> 8;
  return x >> (16 - k);
}

/* The next code of length k after i, both bit-reversed: going down from
   bit k - 1, clear each set bit until a clear one is met, and set that one. */
[[gnu::always_inline]] inline uint32_t next_code(uint32_t i, unsigned k) {
  uint32_t bit = 1u << (k - 1);
  while (i & bit) {
    i ^= bit;
    bit >>= 1;
  }
  return i ^ bit;
}

/* The tables of one code set as dtab_build opens them: per level its
   table, its size in bits and the code prefix (low w bits) under which it
   was opened. Level h covers code bits [h*l, h*l + size). */
struct table_levels {
  DecodeEntry *table[MAX_CODE_BITS];
  unsigned table_bits[MAX_CODE_BITS];
  uint32_t prefix[MAX_CODE_BITS];
  DecodeEntry *last_header; /* header slot of the table taken last */
  const DecodeEntry **set;  /* where the first table goes */
  int h;                    /* the current level */
  int w;                    /* code bits resolved by the levels above it */
};

/* Opens the table of level h + 1 for code i of length k, with a more
   codes of that length after it, in a code set of width l, longest length
   kmax and count[k] codes of each length (placeholders included); false
   when no memory comes back. Inlined, so that dtab_build's state stays in
   registers. */
[[gnu::always_inline]] inline bool open_table(table_levels *lv, const unsigned *count, unsigned l, unsigned kmax,
                                              uint32_t i, unsigned k, unsigned a) {
  const int h = ++lv->h;
  const int w = lv->w += static_cast<int>(l);
  unsigned z = kmax - static_cast<unsigned>(w);
  if (z > l) z = l;
  unsigned j = k - static_cast<unsigned>(w);
  uint32_t free_slots = 1u << j;
  if (free_slots > a + 1) {
    /* Codes of length k leave slots free: widen the table while the
       longer codes still fit into what is left. */
    free_slots -= a + 1;
    unsigned xk = k;
    while (++j < z) {
      free_slots <<= 1;
      if (free_slots <= count[++xk]) break;
      free_slots -= count[xk];
    }
  }
  const auto bytes = static_cast<int32_t>(((1u << j) + 1) * sizeof(DecodeEntry));
  auto *header = static_cast<DecodeEntry *>(heap_take(bytes));
  if (!header) return false;
  header->op = 0;
  header->bits = 0;
  header->next = nullptr;
  DecodeEntry *t = header + 1;
  if (lv->last_header)
    lv->last_header->next = t;
  else
    *lv->set = t;
  lv->last_header = header;
  lv->table[h] = t;
  lv->table_bits[h] = j;
  lv->prefix[h] = i & ((1u << w) - 1);
  if (h > 0) {
    DecodeEntry *link = &lv->table[h - 1][(i >> (w - static_cast<int>(l))) & ((1u << l) - 1)];
    link->op = static_cast<uint8_t>(16 + j);
    link->bits = static_cast<uint8_t>(l);
    link->next = t;
  }
  return true;
}

}  // namespace

int dtab_build(const uint8_t *lengths, unsigned n, unsigned s, const uint16_t *bases,
               const uint16_t *extras, const DecodeEntry **set, unsigned *width) {
  unsigned count[MAX_CODE_BITS + 1] = {};
  for (unsigned v = 0; v < n; v++) count[lengths[v]]++;
  *set = nullptr;
  if (count[0] == n) {
    *width = 0;
    return INFLATE_OK;
  }
  unsigned kmin = 1, kmax = MAX_CODE_BITS;
  while (count[kmin] == 0) kmin++;
  while (count[kmax] == 0) kmax--;
  unsigned l = *width;
  if (l < kmin) l = kmin;
  if (l > kmax) l = kmax;
  *width = l;

  /* Kraft check: y counts the codes still free at each length. */
  int32_t y = int32_t{1} << kmin;
  for (unsigned k = kmin; k < kmax; k++) {
    y -= static_cast<int32_t>(count[k]);
    if (y < 0) return INFLATE_BAD_CODE;
    y <<= 1;
  }
  y -= static_cast<int32_t>(count[kmax]);
  if (y < 0) return INFLATE_BAD_CODE;

  /* code[k]: the next code of length k, bit-reversed, starting from the
     canonical first one. Codes of one length go to the symbols of that
     length in symbol order, so every code that fits the first table is
     placed as its symbol comes; the longer ones are listed by length and
     then by symbol value for the deeper tables below. */
  uint32_t code[MAX_CODE_BITS + 1];
  unsigned offset[MAX_CODE_BITS + 1];
  unsigned longer = 0;
  for (unsigned k = kmin, canonical = 0; k <= kmax; k++) {
    code[k] = reverse_bits(canonical, k);
    canonical = (canonical + count[k]) << 1;
    if (k > l) {
      offset[k] = longer;
      longer += count[k];
    }
  }

  /* The y codes left over become placeholder codes of the longest length. */
  count[kmax] += static_cast<unsigned>(y);
  table_levels lv;
  lv.last_header = nullptr;
  lv.set = set;
  lv.h = -1;
  lv.w = -static_cast<int>(l);
  /* The first table (level 0, w = 0) opens at the first code, 0. */
  if (!open_table(&lv, count, l, kmax, 0, kmin, count[kmin] - 1)) return INFLATE_NO_MEMORY;

  /* A code's slots in the first table repeat every 2^k slots to its end;
     longer codes are listed with the op (bits 0-7) and value (bits 8-23)
     of their slots. */
  uint32_t deep[MAX_LIT_CODES];
  DecodeEntry *const first = lv.table[0], *const first_end = first + (1u << lv.table_bits[0]);
  auto place = [&](unsigned k, uint32_t slot) {
    if (k > l) {
      deep[offset[k]++] = slot;
      return;
    }
    const uint32_t c = code[k];
    code[k] = next_code(c, k);
    const uint32_t head = (slot & 0xFF) | k << 8;
    const uint32_t step = 1u << k;
    DecodeEntry *q = first + c;
    do {
      put_slot(q, head, slot >> 8);
      q += step;
    } while (q < first_end);
  };
  /* A symbol below s stands for itself; the others take their extras and
     bases. */
  const unsigned own = s < n ? s : n;
  for (unsigned v = 0; v < own; v++)
    if (lengths[v] != 0) place(lengths[v], uint32_t{v < 256 ? OP_LITERAL : OP_END} | v << 8);
  for (unsigned v = s; v < n; v++)
    if (lengths[v] != 0)
      place(lengths[v], uint32_t{static_cast<uint8_t>(extras[v - s])} | uint32_t{bases[v - s]} << 8);
  if (kmax <= l) {
    for (int32_t p = 0; p < y; p++) place(kmax, OP_INVALID);
    return (y != 0 && kmax != 1) ? INFLATE_BAD_DATA : INFLATE_OK;
  }

  /* Longer codes: deeper tables, opened and closed as the codes' prefixes
     change; i starts at the first code longer than l. The table of level
     h, its end and its prefix are kept at hand. */
  uint32_t i = code[l + 1]; /* current code, bit-reversed */
  int h = 0, w = 0;
  DecodeEntry *cur = first, *cur_end = first_end;
  uint32_t cur_prefix = 0;
  unsigned next_symbol = 0;
  for (unsigned k = l + 1; k <= kmax; k++) {
    for (unsigned a = count[k]; a-- > 0;) {
      while (static_cast<int>(k) > w + static_cast<int>(l)) {
        if (!open_table(&lv, count, l, kmax, i, k, a)) {
          if (*set) dtab_release(*set);
          *set = nullptr;
          return INFLATE_NO_MEMORY;
        }
        h = lv.h;
        w = lv.w;
        cur = lv.table[h];
        cur_end = cur + (1u << lv.table_bits[h]);
        cur_prefix = lv.prefix[h];
      }
      const uint32_t slot = next_symbol < longer ? deep[next_symbol++] : OP_INVALID;
      const unsigned bits = k - static_cast<unsigned>(w);
      const uint32_t head = (slot & 0xFF) | bits << 8;
      DecodeEntry *q = cur + (i >> w);
      const uint32_t step = 1u << bits;
      do {
        put_slot(q, head, slot >> 8);
        q += step;
      } while (q < cur_end);

      i = next_code(i, k);
      while ((i & ((1u << w) - 1)) != cur_prefix) {
        lv.h = --h;
        lv.w = w -= static_cast<int>(l);
        cur = lv.table[h];
        cur_end = cur + (1u << lv.table_bits[h]);
        cur_prefix = lv.prefix[h];
      }
    }
  }
  return (y != 0 && kmax != 1) ? INFLATE_BAD_DATA : INFLATE_OK;
}

/* The symbol decoder.

   decode_symbols keeps the bit buffer, the input pointer and the window
   pointer in a local record that the compiler holds in registers:

     b   unused input bits, the next one in bit 0. Bits at and above the
         count are either 0 or the input bits that follow, so a refill may
         OR the same bits in again.
     k   the count of valid bits in b, below BITBUF_BITS.
     ip  the next input byte not yet in b.
     w   the next window byte to write.

   refill tops b up with one unaligned word load to at least
   REFILL_BITS = BITBUF_BITS - 8 bits: 24 on the target, 56 on a 64-bit
   host. The fast loop runs only while the window has room for a round's
   output and the word a copy runs past its end, and while the input holds
   more than twice the bytes that room can take plus FAST_INPUT (a code
   takes at most 15 bits per byte it writes: a literal of 15 bits, or a
   match of 3 bytes for 43), so it checks neither end of the input, nor
   flushes, nor splits a copy at the window's end. Near either end the
   careful path takes over symbol by symbol: it asks for exactly the bits
   each field needs, byte by byte through the feed once less than a word
   of input is left, so it reads nothing past the source and halts
   exactly when a field's bits are not in it. Whole bytes read ahead go
   back before the trailer. */
namespace {

constexpr unsigned BITBUF_BITS = 8 * sizeof(bitbuf_t);
constexpr unsigned REFILL_BITS = BITBUF_BITS - 8;
constexpr uint32_t MAX_MATCH = 258;
constexpr unsigned MAX_LITLEN_BITS = 15 + 5; /* longest literal/length code with its extra bits */
constexpr unsigned MAX_DIST_BITS = 15 + 13;  /* longest distance code with its extra bits */
/* Literals decoded per refill on the fast path: each first-level code
   takes at most LIT_LOOKUP_BITS, and a refill leaves room for this many
   before the next look-up could run short (a view of the tables whose
   look-ups take more bits decodes fewer). */
constexpr unsigned LITERALS_PER_REFILL = REFILL_BITS / LIT_LOOKUP_BITS > 6 ? 6 : REFILL_BITS / LIT_LOOKUP_BITS;
static_assert(LITERALS_PER_REFILL >= 1 && LITERALS_PER_REFILL * LIT_LOOKUP_BITS <= REFILL_BITS,
              "every literal look-up of a round has its bits");
/* With a 64-bit buffer one refill holds a whole length/distance pair. */
constexpr bool PAIR_PER_REFILL = REFILL_BITS >= MAX_LITLEN_BITS + MAX_DIST_BITS;
static_assert(REFILL_BITS >= MAX_LITLEN_BITS && REFILL_BITS >= 15 + 9,
              "a refill holds a literal/length code with its extra bits, and a distance code");
/* Input a fast round may read beyond what its output accounts for: its
   own codes (all but one of a refill's literals, then a length/distance
   pair), the bytes the buffer holds and the word a refill loads. */
constexpr size_t FAST_INPUT = 5 * sizeof(bitbuf_t);
static_assert(((LITERALS_PER_REFILL - 1) * 15 + MAX_LITLEN_BITS + MAX_DIST_BITS + 7) / 8 + 2 * sizeof(bitbuf_t) <=
                  FAST_INPUT,
              "a fast round reads within FAST_INPUT");
/* Window room a fast round needs: its literals and a match, and the words
   a copy runs past the match. */
constexpr uint32_t FAST_ROOM = MAX_MATCH + 4 * sizeof(mem_word) + LITERALS_PER_REFILL;

struct decoder {
  bitbuf_t b;         /* bit buffer, next bit in bit 0 */
  uint32_t k;         /* valid bits in b */
  const uint8_t *ip;  /* next input byte */
  uint8_t *w;         /* next window byte */
};

/* The next n bits, n < 32. */
[[gnu::always_inline]] inline uint32_t peek(const decoder *d, uint32_t n) {
  return static_cast<uint32_t>(d->b) & ~(~0u << n);
}
[[gnu::always_inline]] inline void drop(decoder *d, uint32_t n) {
  d->b >>= n;
  d->k -= n;
}
/* Takes the extra bits of a length or distance slot: its value plus the
   next op bits. */
[[gnu::always_inline]] inline uint32_t take_extra(decoder *d, const DecodeEntry *p) {
  const uint32_t n = p->op;
  uint32_t v = p->value + peek(d, n);
  drop(d, n);
  return v;
}

[[gnu::always_inline]] inline void refill(decoder *d) {
  d->b |= reinterpret_cast<const mem_uword *>(d->ip)->v << d->k;
  d->ip += (BITBUF_BITS - 1 - d->k) >> 3;
  d->k |= REFILL_BITS;
}

/* A link to a deeper table (op 17-32), told from an invalid slot by one
   unsigned comparison. */
[[gnu::always_inline]] inline bool is_link(const DecodeEntry *p) { return p->op - 17u < 16u; }
/* Walks the links from a first-level slot down to the code's own slot,
   dropping each level's bits; the buffer holds the longest code. */
[[gnu::always_inline]] inline const DecodeEntry *follow_links(decoder *d, const DecodeEntry *p) {
  while (is_link(p)) {
    drop(d, p->bits);
    p = p->next + peek(d, p->op - 16u);
  }
  return p;
}

/* The decoder's registers from io's record, and back. */
[[gnu::always_inline]] inline decoder decoder_load(inflate_io *io) {
  decoder d;
  d.b = io->bit_buffer;
  d.k = io->bit_count;
  d.ip = io->feed_buffer + io->feed_pos;
  d.w = io->out_window + io->window_fill;
  return d;
}
[[gnu::always_inline]] inline void decoder_store(inflate_io *io, const decoder &d) {
  io->bit_buffer = d.b;
  io->bit_count = d.k;
  io->feed_pos = static_cast<uint32_t>(d.ip - io->feed_buffer);
  io->window_fill = static_cast<uint32_t>(d.w - io->out_window);
}

/* The careful path's bit supply: at least n bits, n <= 16. */
void need(inflate_io *io, decoder *d, uint32_t n) {
  if (d->k >= n) return;
  if (static_cast<size_t>(io->feed_buffer + io->feed_size - d->ip) >= sizeof(bitbuf_t)) {
    refill(d);
    return;
  }
  io->feed_pos = static_cast<uint32_t>(d->ip - io->feed_buffer);
  do {
    d->b |= static_cast<bitbuf_t>(feed_next(io)) << d->k;
    d->k += 8;
  } while (d->k < n);
  d->ip = io->feed_buffer + io->feed_pos;
}

/* Copies a match of len bytes from `from` to `to`: COPY_FIRST words
   before the first test of the end, then COPY_STEP words at a time. The
   words past the match's end, up to COPY_FIRST of them, are window
   history still to be read: the target saves them first and puts them
   back; 64-bit hosts leave them spoilt and put the history they held
   back from where it was flushed (see decode_fast). Right
   when from lies at least a word before `to` (every word read then holds
   final bytes) or anywhere after it, and when the window has room for
   COPY_FIRST words past the end, and the source for COPY_FIRST words
   past its own end. */
constexpr unsigned COPY_STEP = sizeof(mem_word) == 8 ? 4 : 1; /* one load-store pair per step on the target */
/* On the host most matches then end without a loop, whose exit the
   branch predictor would miss; the target counts instructions only. */
constexpr unsigned COPY_FIRST = sizeof(mem_word) == 8 ? 4 : 1;
static_assert(COPY_FIRST % COPY_STEP == 0 && COPY_FIRST <= 4, "FAST_ROOM holds four words past a match");
#if UINTPTR_MAX > 0xFFFFFFFFu
constexpr bool COPY_RESTORES = false;
/* Bytes past a match that a copy may spoil. */
constexpr uint32_t COPY_PAST = COPY_FIRST * sizeof(mem_word);
#else
constexpr bool COPY_RESTORES = true;
#endif

[[gnu::always_inline]] inline void copy_words(uint8_t *to, const uint8_t *from, uint32_t len) {
  auto *const end = reinterpret_cast<mem_uword *>(to + len);
  auto *t = reinterpret_cast<mem_uword *>(to);
  auto *f = reinterpret_cast<const mem_uword *>(from);
  mem_word saved[COPY_FIRST];
  if constexpr (COPY_RESTORES)
    for (unsigned j = 0; j < COPY_FIRST; j++) saved[j] = end[j].v;
  for (unsigned j = 0; j < COPY_FIRST; j++) t[j].v = f[j].v;
  t += COPY_FIRST;
  f += COPY_FIRST;
  while (t < end) {
    for (unsigned j = 0; j < COPY_STEP; j++) t[j].v = f[j].v;
    t += COPY_STEP;
    f += COPY_STEP;
  }
  if constexpr (COPY_RESTORES)
    for (unsigned j = 0; j < COPY_FIRST; j++) end[j].v = saved[j];
}

/* pattern_step[d]: the least multiple of d that is at least a word. */
constexpr uint8_t pattern_step[8] = {0, sizeof(mem_word), sizeof(mem_word), sizeof(mem_word) == 4 ? 6 : 9,
                                     8, 10, 12, 14};

#if UINTPTR_MAX > 0xFFFFFFFFu
/* repeat_word[d]: multiplying d bytes (below 2^(8d)) by it repeats them
   over the word, the copies side by side without carries. */
constexpr uint64_t repeat_word[8] = {0,
                                     0x0101010101010101u,
                                     0x0001000100010001u,
                                     0x0001000001000001u,
                                     0x0000000100000001u,
                                     0x0000010000000001u,
                                     0x0001000000000001u,
                                     0x0100000000000001u};

/* A match whose source lies less than a word behind: the first word is
   the pattern repeated (spoiling what it passes of the match's end),
   then words from a source that many bytes of the pattern behind. */
[[gnu::always_inline]] inline void copy_near(uint8_t *to, uint32_t dist, uint32_t len) {
  constexpr uint32_t W = sizeof(mem_word);
  const uint64_t pattern = reinterpret_cast<const mem_uword *>(to - dist)->v & (~uint64_t{0} >> (64 - 8 * dist));
  reinterpret_cast<mem_uword *>(to)->v = pattern * repeat_word[dist];
  if (len > W) copy_words(to + W, to + W - pattern_step[dist], len - W);
}
#else
/* A match whose source lies less than a word behind: the first word's
   bytes one by one, then words from a source that many bytes of the
   repeating pattern behind. */
[[gnu::always_inline]] inline void copy_near(uint8_t *to, uint32_t dist, uint32_t len) {
  uint32_t first = len < sizeof(mem_word) ? len : sizeof(mem_word);
  mem_copy_bytes(to, to - dist, first);
  if (len > first) copy_words(to + first, to + first - pattern_step[dist], len - first);
}
#endif

/* A match anywhere: distances reach back modulo the window (before the
   first byte of output they read its initial zeros); copies in chunks
   that stay inside the window and flushes when it fills. */
void copy_wrapping(inflate_io *io, decoder *d, uint32_t dist, uint32_t len) {
  uint8_t *const win = io->out_window;
  uint32_t wp = static_cast<uint32_t>(d->w - win);
  uint32_t s = wp - dist;
  do {
    s &= WINDOW_SIZE - 1;
    uint32_t chunk = WINDOW_SIZE - (s > wp ? s : wp);
    if (chunk > len) chunk = len;
    if (wp - s >= chunk || wp - s >= sizeof(mem_word))
      mem_copy_up(win + wp, win + s, chunk);
    else
      mem_copy_bytes(win + wp, win + s, chunk);
    wp += chunk;
    s += chunk;
    len -= chunk;
    if (wp == WINDOW_SIZE) {
      io->window_fill = wp;
      window_flush();
      wp = 0;
    }
  } while (len);
  d->w = win + wp;
}

enum { SYMBOL_MORE, SYMBOL_END, SYMBOL_INVALID };

/* A set whose lengths are all 0 has no table; a code looked up in it
   meets this invalid slot instead. */
const DecodeEntry no_code[1] = {{OP_INVALID, 0, {0}}};

/* Where the fast loop must stop writing: the window's room for a round,
   drawn in so that the input left covers what the loop may read. */
[[gnu::always_inline]] inline uint8_t *fast_room_end(const inflate_io *io, const decoder *d) {
  uint8_t *const end = const_cast<uint8_t *>(io->out_window) + WINDOW_SIZE - FAST_ROOM;
  const size_t input = static_cast<size_t>(io->feed_buffer + io->feed_size - d->ip);
  if (input <= FAST_INPUT || d->w >= end) return d->w;
  const size_t room = (input - FAST_INPUT) / 2;
  return room < static_cast<size_t>(end - d->w) ? d->w + room : end;
}

/* How the fast loop sees the first-level slots of both codes. A view
   gives: the slot for the next bits; whether it is a literal, and its
   byte; whether it is a plain length or distance code (all of its bits
   in the first level) and the code's value with its extra bits; and
   for any other slot (end of block, a link, an invalid code) the
   DecodeEntry itself, for the general walk. */

/* The DecodeEntry slots themselves. */
struct entry_view {
  using slot = const DecodeEntry *;
  static constexpr unsigned literals = LITERALS_PER_REFILL;
  static constexpr bool early = false; /* see next_round */
  const DecodeEntry *tl, *td;
  uint32_t lmask, dmask;

  [[gnu::always_inline]] slot lit(const decoder &d) const { return tl + (static_cast<uint32_t>(d.b) & lmask); }
  [[gnu::always_inline]] slot dist(const decoder &d) const { return td + (static_cast<uint32_t>(d.b) & dmask); }
  [[gnu::always_inline]] static bool is_literal(slot p) { return p->op == OP_LITERAL; }
  [[gnu::always_inline]] static uint8_t take_literal(decoder *d, slot p) {
    drop(d, p->bits);
    return static_cast<uint8_t>(p->value);
  }
  [[gnu::always_inline]] static bool is_plain(slot p) { return p->op < OP_END; }
  [[gnu::always_inline]] static uint32_t take_plain(decoder *d, slot p) {
    drop(d, p->bits);
    return take_extra(d, p);
  }
  [[gnu::always_inline]] const DecodeEntry *lit_entry(slot p, const decoder &) const { return p; }
  [[gnu::always_inline]] const DecodeEntry *dist_entry(slot p, const decoder &) const { return p; }
};

/* The fast loop reads derived words on 64-bit hosts; the host tests
   build it also with INFLATE_ENTRY_SLOTS, reading the DecodeEntry slots
   as the target does. */
#if UINTPTR_MAX > 0xFFFFFFFFu && !defined(INFLATE_ENTRY_SLOTS)
#define PACKED_SLOTS 1
#else
#define PACKED_SLOTS 0
#endif

#if PACKED_SLOTS
/* On a 64-bit host a DecodeEntry is 16 bytes and its fields take three
   loads; the fast loop reads instead a word per slot, derived per block
   from the tables (on the stack, so the heap's use is that of the tables
   alone). The words are indexed by PACKED_LIT_BITS and PACKED_DIST_BITS,
   wider than the first levels, so that codes up to that length (with
   their second-level bits) resolve in one look-up. A word:
     bits 0-7   bits the slot takes in all: code bits, then extra bits
     bits 8-14  code bits alone
     bit 15     PACKED_OTHER: end of block, a link or an invalid code
     bits 16-30 literal byte, or length or distance base
     bit 31     PACKED_LITERAL
   so that one load and shifts give every field. */
constexpr uint32_t PACKED_OTHER = 1u << 15;
constexpr uint32_t PACKED_LITERAL = 1u << 31;
constexpr unsigned PACKED_LIT_BITS = 11;
constexpr unsigned PACKED_DIST_BITS = 8;
static_assert(PACKED_LIT_BITS >= LIT_LOOKUP_BITS && PACKED_DIST_BITS >= DIST_LOOKUP_BITS &&
                  PACKED_LIT_BITS + 5 <= 0x7F && PACKED_DIST_BITS + 13 <= 0xFF,
              "the words cover the first levels, and their bit counts fit their fields");

struct packed_slot {
  uint32_t e;
};

/* The word of a code's slot p, below `above` bits of levels above it. */
[[nodiscard]] uint32_t packed_of(const DecodeEntry &p, uint32_t above) {
  /* All three words formed and one selected: a block's slots come in no
     order that a branch could learn. A link's value is its pointer's low
     half, never used. */
  const uint32_t code = above + p.bits, value = uint32_t{p.value} << 16;
  const uint32_t literal = PACKED_LITERAL | value | code, plain = value | code << 8 | (code + p.op);
  const uint32_t other = p.op >= OP_END ? PACKED_OTHER : plain;
  return p.op == OP_LITERAL ? literal : other;
}

/* The 2^wide words of a table set whose first level has `width` bits:
   the first level's words repeated, then each link's second-level
   codes that fit in wide bits put in its place. */
void pack_table(uint32_t *to, const DecodeEntry *t, uint32_t width, uint32_t wide) {
  const uint32_t n = 1u << width;
  for (uint32_t i = 0; i < n; i++) to[i] = packed_of(t[i], 0);
  /* Doubling copies of whole blocks, which do not overlap. */
  for (uint32_t have = n; have < (1u << wide); have *= 2)
    for (uint32_t i = 0; i < have; i++) to[have + i] = to[i];
  for (uint32_t i = 0; i < n; i++) {
    if (!is_link(&t[i])) continue;
    const uint32_t sub_mask = ~(~0u << (t[i].op - 16u));
    for (uint32_t hi = 0; hi < (1u << (wide - width)); hi++) {
      /* A code longer than wide bits repeats over the index bits past
         wide; index bits past wide are taken as 0. */
      const DecodeEntry &q = t[i].next[hi & sub_mask];
      if (!is_link(&q) && t[i].bits + q.bits <= wide) to[i | hi << width] = packed_of(q, t[i].bits);
    }
  }
}

struct packed_view {
  using slot = packed_slot;
  /* A round's codes leave the next look-up its bits (see next_round):
     after its literals, and after a length/distance pair that needs no
     second level (a pair that does refills on the way). */
  static constexpr unsigned literals = REFILL_BITS / PACKED_LIT_BITS - 1;
  static constexpr bool early = true;
  static_assert(REFILL_BITS - literals * PACKED_LIT_BITS >= PACKED_LIT_BITS &&
                    REFILL_BITS - MAX_LITLEN_BITS - (PACKED_DIST_BITS + 13) >= PACKED_LIT_BITS,
                "the next look-up has its bits before the refill");
  static_assert(literals <= LITERALS_PER_REFILL, "FAST_ROOM and FAST_INPUT cover a round's literals");
  const uint32_t *pl, *pd;
  const DecodeEntry *tl, *td;
  uint32_t lmask, dmask; /* of the first levels */

  [[gnu::always_inline]] slot lit(const decoder &d) const {
    return {pl[static_cast<uint32_t>(d.b) & ~(~0u << PACKED_LIT_BITS)]};
  }
  [[gnu::always_inline]] slot dist(const decoder &d) const {
    return {pd[static_cast<uint32_t>(d.b) & ~(~0u << PACKED_DIST_BITS)]};
  }
  [[gnu::always_inline]] static bool is_literal(slot s) { return (s.e & PACKED_LITERAL) != 0; }
  [[gnu::always_inline]] static uint8_t take_literal(decoder *d, slot s) {
    drop(d, s.e & 0xFF);
    return static_cast<uint8_t>(s.e >> 16);
  }
  [[gnu::always_inline]] static bool is_plain(slot s) { return (s.e & PACKED_OTHER) == 0; }
  /* The base plus the extra bits that follow the code bits, all dropped. */
  [[gnu::always_inline]] static uint32_t take_plain(decoder *d, slot s) {
    const uint32_t all = s.e & 0xFF;
    const uint32_t v = (s.e >> 16) + (peek(d, all) >> ((s.e >> 8) & 0x7F));
    drop(d, all);
    return v;
  }
  /* The table slot of a packed slot: the bits it was looked up with are
     still the next ones. */
  [[gnu::always_inline]] const DecodeEntry *lit_entry(slot, const decoder &d) const {
    return tl + (static_cast<uint32_t>(d.b) & lmask);
  }
  [[gnu::always_inline]] const DecodeEntry *dist_entry(slot, const decoder &d) const {
    return td + (static_cast<uint32_t>(d.b) & dmask);
  }
};
#endif

/* The next round's first slot, and the buffer topped up. A view whose
   look-up still has its bits looks up first, so that the look-up does
   not wait for the refill's load. */
template <class View>
[[gnu::always_inline]] inline typename View::slot next_round(const View &v, decoder *d) {
  if constexpr (View::early) {
    const typename View::slot s = v.lit(*d);
    refill(d);
    return s;
  }
  refill(d);
  return v.lit(*d);
}

/* The fast loop, a leaf function so that its state lives in registers:
   rounds of up to View::literals literals, or fewer literals and
   then one length/distance pair, or a pair alone, while the input and
   the window leave room for a round. */
template <class View>
[[gnu::noinline]] int decode_fast(inflate_io *io, decoder *state, const View &tables) {
  /* A local copy, which the window's byte stores cannot alias. */
  const View v = tables;
  decoder d = *state;
  uint8_t *const win = io->out_window;
  uint8_t *const room_end = fast_room_end(io, &d);
  int result = SYMBOL_MORE;
  /* Each round starts with a full buffer and its first slot looked up;
     a match looks up the next round's slot before its copy. */
  if (d.w >= room_end) return SYMBOL_MORE;
#if UINTPTR_MAX > 0xFFFFFFFFu
  /* Copies spoil up to COPY_PAST bytes past their end without restoring
     them (the restore's loads would wait on the stores just made), so
     only the bytes just ahead of d.w may differ from the history they
     held. A match that reads them, or the loop's end, puts them back
     first, from where that history went when it was flushed. */
  auto mend = [&] {
    const uint32_t wp = static_cast<uint32_t>(d.w - win);
    if (io->last_round)
      mem_copy_up(d.w, io->last_round + wp, COPY_PAST);
    else
      for (uint32_t j = 0; j < COPY_PAST; j++) d.w[j] = 0;
  };
#endif
  refill(&d);
  typename View::slot s = v.lit(d);
  while (d.w < room_end) {
    if (View::is_literal(s)) {
      for (unsigned n = 1;; n++) {
        *d.w++ = View::take_literal(&d, s);
        if (n == View::literals) break;
        s = v.lit(d);
        if (!View::is_literal(s)) goto after_literals;
      }
      s = next_round(v, &d);
      continue;
    after_literals:
      /* The slot after the literals came from a full look-up, so its bits
         stay where they are; it is taken in the same round, without
         testing the room again (FAST_ROOM and FAST_INPUT cover it). */
      refill(&d);
    }
    uint32_t len;
    if (View::is_plain(s)) {
      len = View::take_plain(&d, s);
    } else {
      /* End of block, a link to a deeper table, or an invalid slot. */
      const DecodeEntry *p = follow_links(&d, v.lit_entry(s, d));
      if (p->op == OP_INVALID) {
        result = SYMBOL_INVALID;
        break;
      }
      drop(&d, p->bits);
      if (p->op == OP_LITERAL) {
        *d.w++ = static_cast<uint8_t>(p->value);
        s = next_round(v, &d);
        continue;
      }
      if (p->op == OP_END) {
        result = SYMBOL_END;
        break;
      }
      len = take_extra(&d, p);
    }
    /* A first-level distance code and its extra bits. */
    if (!PAIR_PER_REFILL && d.k < DIST_LOOKUP_BITS + 13) refill(&d);
    const typename View::slot ds = v.dist(d);
    uint32_t dist;
    if (View::is_plain(ds)) {
      dist = View::take_plain(&d, ds);
    } else {
      const DecodeEntry *p = follow_links(&d, v.dist_entry(ds, d));
      if (p->op == OP_INVALID) {
        result = SYMBOL_INVALID;
        break;
      }
      /* A code longer than the first level: its extra bits may not be in
         the buffer any more (nor, with a long length code, the next
         look-up's bits). */
      drop(&d, p->bits);
      if (!PAIR_PER_REFILL || View::early) refill(&d);
      dist = take_extra(&d, p);
    }
    s = next_round(v, &d);

#if UINTPTR_MAX > 0xFFFFFFFFu
    /* The source's place in the window, in this round or the older one,
       with one test for both when its words end inside the window: a
       branch that does not change its mind as the round advances. */
    const uint32_t wp = static_cast<uint32_t>(d.w - win);
    const uint32_t sp = (wp - dist) & (WINDOW_SIZE - 1);
    if (dist >= sizeof(mem_word) && dist <= WINDOW_SIZE - COPY_PAST && sp + len + COPY_PAST <= WINDOW_SIZE) {
      copy_words(d.w, win + sp, len);
    } else if (dist < sizeof(mem_word) && dist <= wp) {
      copy_near(d.w, dist, len);
    } else {
      mend();
#else
    /* The target counts instructions, not mispredictions: the source in
       this round first. */
    const uintptr_t from = reinterpret_cast<uintptr_t>(d.w) - dist;
    if (from >= reinterpret_cast<uintptr_t>(win)) {
      if (dist >= sizeof(mem_word))
        copy_words(d.w, reinterpret_cast<const uint8_t *>(from), len);
      else
        copy_near(d.w, dist, len);
    } else if (from + WINDOW_SIZE + len + 2 * sizeof(mem_word) <= reinterpret_cast<uintptr_t>(win + WINDOW_SIZE)) {
      /* The source lies in the window's older round, ahead of the target,
         and its words end inside the window. */
      copy_words(d.w, reinterpret_cast<const uint8_t *>(from + WINDOW_SIZE), len);
    } else {
#endif
      *state = d;
      copy_wrapping(io, state, dist, len);
      d = *state;
      continue;
    }
    d.w += len;
  }
#if UINTPTR_MAX > 0xFFFFFFFFu
  mend();
#endif
  *state = d;
  return result;
}

/* The careful path's look-up: follows links, drops the code's bits and
   returns its slot; null for an invalid slot. */
const DecodeEntry *careful_lookup(inflate_io *io, decoder *d, const DecodeEntry *t, uint32_t width) {
  need(io, d, width);
  const DecodeEntry *p = t + peek(d, width);
  while (p->op > OP_LITERAL) {
    if (p->op == OP_INVALID) return nullptr;
    drop(d, p->bits);
    need(io, d, p->op - 16u);
    p = p->next + peek(d, p->op - 16u);
  }
  drop(d, p->bits);
  return p;
}

/* The careful path's extra bits of a length or distance slot. */
uint32_t careful_extra(inflate_io *io, decoder *d, const DecodeEntry *p) {
  need(io, d, p->op);
  return take_extra(d, p);
}

/* The careful path: one symbol, each field's bits asked for exactly. */
int careful_symbol(inflate_io *io, decoder *d, const DecodeEntry *tl, const DecodeEntry *td, uint32_t bl,
                   uint32_t bd) {
  const DecodeEntry *p = careful_lookup(io, d, tl, bl);
  if (!p) return SYMBOL_INVALID;
  if (p->op == OP_LITERAL) {
    *d->w++ = static_cast<uint8_t>(p->value);
    if (d->w == io->out_window + WINDOW_SIZE) {
      io->window_fill = WINDOW_SIZE;
      window_flush();
      d->w = io->out_window;
    }
    return SYMBOL_MORE;
  }
  if (p->op == OP_END) return SYMBOL_END;
  const uint32_t len = careful_extra(io, d, p);
  p = careful_lookup(io, d, td, bd);
  if (!p) return SYMBOL_INVALID;
  copy_wrapping(io, d, careful_extra(io, d, p), len);
  return SYMBOL_MORE;
}

/* Decodes literal/length and distance codes up to the end-of-block code.
   Result 0, or 1 for an invalid code (or a code set that has no table). */
int decode_symbols(inflate_io *io, const DecodeEntry *tl, const DecodeEntry *td, unsigned bl, unsigned bd) {
  if (!tl) return INFLATE_BAD_DATA;
  if (!td) {
    td = no_code;
    bd = 0;
  }
  decoder d = decoder_load(io);
  uint8_t *const room_end = io->out_window + WINDOW_SIZE - FAST_ROOM;
  const uint8_t *const in_end = io->feed_buffer + io->feed_size;
  const uint32_t lmask = ~(~0u << bl), dmask = ~(~0u << bd);
  const entry_view entries{tl, td, lmask, dmask};
#if PACKED_SLOTS
  /* Accepted codes never have wider first levels than requested (that
     would take more codes than a set has symbols); any other is decoded
     through its entries. */
  uint32_t pl[1u << PACKED_LIT_BITS], pd[1u << PACKED_DIST_BITS];
  const bool packed = bl <= LIT_LOOKUP_BITS && bd <= DIST_LOOKUP_BITS;
  if (packed) {
    pack_table(pl, tl, bl, PACKED_LIT_BITS);
    pack_table(pd, td, bd, PACKED_DIST_BITS);
  }
  const packed_view words{pl, pd, tl, td, lmask, dmask};
#endif
  int state;
  do {
#if PACKED_SLOTS
    state = packed ? decode_fast(io, &d, words) : decode_fast(io, &d, entries);
#else
    state = decode_fast(io, &d, entries);
#endif
    /* Symbol by symbol until the window has been flushed (or to the end). */
    while (state == SYMBOL_MORE && (d.w >= room_end || static_cast<size_t>(in_end - d.ip) <= 4 * FAST_INPUT))
      state = careful_symbol(io, &d, tl, td, bl, bd);
  } while (state == SYMBOL_MORE);
  decoder_store(io, d);
  return state == SYMBOL_END ? INFLATE_OK : INFLATE_BAD_DATA;
}

/* The code lengths of both codes of a dynamic block, total of them, as one
   run-length coded sequence, through the careful path's bit supply.
   Result 0, or 1 for an unreadable symbol or a repeat past the end. */
int read_code_lengths(inflate_io *io, const DecodeEntry *tc, uint32_t bc, uint8_t *lengths, unsigned total) {
  /* No code-length table (all 19 lengths 0): no symbol can be read. */
  if (!tc) return INFLATE_BAD_DATA;
  decoder d = decoder_load(io);
  int result = INFLATE_OK;
  const uint32_t mask = ~(~0u << bc);
  uint8_t previous = 0;
  uint8_t *out = lengths;
  uint8_t *const end = lengths + total;
  while (out != end) {
    need(io, &d, bc);
    const DecodeEntry *e = tc + (static_cast<uint32_t>(d.b) & mask);
    drop(&d, e->bits);
    /* The placeholder slot of a single one-bit code holds no symbol. */
    if (e->op == OP_INVALID) {
      result = INFLATE_BAD_DATA;
      break;
    }
    const uint32_t symbol = e->value;
    if (symbol < 16) {
      *out++ = previous = static_cast<uint8_t>(symbol);
      continue;
    }
    /* Symbols 16, 17 and 18: the extra bits and the base of the repeat. */
    const uint32_t extra = symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
    need(io, &d, extra);
    const uint32_t repeat = (symbol == 18 ? 11 : 3) + peek(&d, extra);
    drop(&d, extra);
    if (symbol != 16) previous = 0;
    if (repeat > static_cast<uint32_t>(end - out)) {
      result = INFLATE_BAD_DATA;
      break;
    }
    for (uint8_t *const run_end = out + repeat; out != run_end;) *out++ = previous;
  }
  decoder_store(io, d);
  return result;
}

int stored_block(inflate_io *io) {
  drop_bits(io, io->bit_count & 7);
  /* Hand whole buffered bytes back to the feed: the block's LEN, NLEN and
     data are bytes, read straight from the source. */
  while (io->bit_count >= 8) {
    io->bit_count -= 8;
    io->feed_pos -= 1;
  }
  io->bit_buffer = 0;
  uint32_t len = feed_next(io);
  len |= feed_next(io) << 8;
  uint32_t nlen = feed_next(io);
  nlen |= feed_next(io) << 8;
  if (len != (~nlen & 0xFFFF)) return INFLATE_BAD_DATA;

  while (len) {
    if (io->feed_pos >= io->feed_size) (void)feed_next(io); /* source used up: halts */
    uint32_t chunk = io->feed_size - io->feed_pos;
    if (chunk > len) chunk = len;
    if (chunk > WINDOW_SIZE - io->window_fill) chunk = WINDOW_SIZE - io->window_fill;
    mem_copy_up(io->out_window + io->window_fill, io->feed_buffer + io->feed_pos, chunk);
    io->feed_pos += chunk;
    io->window_fill += chunk;
    len -= chunk;
    if (io->window_fill == WINDOW_SIZE) window_flush();
  }
  return INFLATE_OK;
}

int fixed_block(inflate_io *io) {
  uint8_t lengths[MAX_LIT_CODES];
  unsigned v = 0;
  for (; v < 144; v++) lengths[v] = 8;
  for (; v < 256; v++) lengths[v] = 9;
  for (; v < 280; v++) lengths[v] = 7;
  for (; v < MAX_LIT_CODES; v++) lengths[v] = 8;
  const DecodeEntry *tl, *td;
  unsigned bl = FIXED_LIT_LOOKUP_BITS, bd = FIXED_DIST_LOOKUP_BITS;
  int result = dtab_build(lengths, MAX_LIT_CODES, 257, length_base, length_extra, &tl, &bl);
  if (result != INFLATE_OK) return result;

  for (v = 0; v < 30; v++) lengths[v] = 5;
  result = dtab_build(lengths, 30, 0, dist_base, dist_extra, &td, &bd);
  if (result > INFLATE_BAD_DATA) {
    dtab_release(tl);
    return result;
  }
  /* Result 1 is expected: 30 of the 32 five-bit codes are used. */
  if (decode_symbols(io, tl, td, bl, bd) != INFLATE_OK) return INFLATE_BAD_DATA;
  dtab_release(tl);
  dtab_release(td);
  return INFLATE_OK;
}

int dynamic_block(inflate_io *io) {
  unsigned nl = 257 + read_bits(io, 5);
  unsigned nd = 1 + read_bits(io, 5);
  unsigned nb = 4 + read_bits(io, 4);
  if (nl > 286 || nd > 30) return INFLATE_BAD_DATA;

  uint8_t lengths[MAX_DYN_LENGTHS];
  unsigned j = 0;
  for (; j < nb; j++) lengths[clen_order[j]] = static_cast<uint8_t>(read_bits(io, 3));
  for (; j < 19; j++) lengths[clen_order[j]] = 0;

  const DecodeEntry *tc;
  unsigned bc = CLEN_LOOKUP_BITS;
  int result = dtab_build(lengths, 19, 19, nullptr, nullptr, &tc, &bc);
  if (result != INFLATE_OK) {
    if (result == INFLATE_BAD_DATA) dtab_release(tc);
    return result;
  }

  result = read_code_lengths(io, tc, bc, lengths, nl + nd);
  if (result != INFLATE_OK) return result;
  dtab_release(tc);

  const DecodeEntry *tl, *td;
  unsigned bl = LIT_LOOKUP_BITS, bd = DIST_LOOKUP_BITS;
  result = dtab_build(lengths, nl, 257, length_base, length_extra, &tl, &bl);
  if (result == INFLATE_BAD_DATA) boot_halt(" incomplete literal tree\n");
  if (result != INFLATE_OK) return result;
  result = dtab_build(lengths + nl, nd, 0, dist_base, dist_extra, &td, &bd);
  if (result == INFLATE_BAD_DATA) boot_halt(" incomplete distance tree\n");
  if (result != INFLATE_OK) {
    dtab_release(tl);
    return result;
  }
  if (decode_symbols(io, tl, td, bl, bd) != INFLATE_OK) return INFLATE_BAD_DATA;
  dtab_release(tl);
  dtab_release(td);
  return INFLATE_OK;
}

}  // namespace

int decode_block(inflate_io *io, int *last) {
  *last = static_cast<int>(read_bits(io, 1));
  uint32_t type = read_bits(io, 2);
  switch (type) {
    case 0: return stored_block(io);
    case 1: return fixed_block(io);
    case 2: return dynamic_block(io);
    default: return INFLATE_BAD_CODE;
  }
}
