/* DEFLATE block decoder (RFC 1951): stored, fixed and dynamic blocks, with
   multi-level lookup tables built per block from the gzip layer's heap. */
#include "inflate.h"

#include "gzip.h"
#include "halt.h"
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

/* Ensures at least n (at most 16) bits in the bit buffer, byte by byte. */
void fill_bits(uint32_t n) {
  while (gz.bit_count < n) {
    gz.bit_buffer |= static_cast<bitbuf_t>(feed_byte()) << gz.bit_count;
    gz.bit_count += 8;
  }
}

void drop_bits(uint32_t n) {
  gz.bit_buffer >>= n;
  gz.bit_count -= n;
}

[[nodiscard]] uint32_t next_bits(uint32_t n) { return static_cast<uint32_t>(gz.bit_buffer) & bit_mask[n]; }

}  // namespace

void dtab_release(const DecodeEntry *set) {
  /* Tables come back with the heap reset after the block; the walk only
     visits the chain through each table's header slot. */
  while (set) set = set[-1].next;
}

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

  /* Symbols of non-zero length, by length and then by symbol value. */
  uint16_t sorted[MAX_LIT_CODES];
  unsigned offset[MAX_CODE_BITS + 1];
  unsigned symbols = 0;
  for (unsigned k = 1; k <= MAX_CODE_BITS; k++) {
    offset[k] = symbols;
    symbols += count[k];
  }
  for (unsigned v = 0; v < n; v++)
    if (lengths[v] != 0) sorted[offset[lengths[v]]++] = static_cast<uint16_t>(v);
  /* The y codes left over become placeholder codes of the longest length. */
  count[kmax] += static_cast<unsigned>(y);

  /* Per level: its table, its size in bits and the code prefix (low w bits)
     under which it was opened. Level h covers code bits [h*l, h*l + size). */
  DecodeEntry *table[MAX_CODE_BITS];
  unsigned table_bits[MAX_CODE_BITS];
  uint32_t prefix[MAX_CODE_BITS];
  DecodeEntry *last_header = nullptr;
  int h = -1;
  int w = -static_cast<int>(l);
  uint32_t i = 0; /* current code, bit-reversed */
  unsigned next_symbol = 0;

  for (unsigned k = kmin; k <= kmax; k++) {
    for (unsigned a = count[k]; a-- > 0;) {
      while (static_cast<int>(k) > w + static_cast<int>(l)) {
        h++;
        w += static_cast<int>(l);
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
        if (!header) {
          if (*set) dtab_release(*set);
          *set = nullptr;
          return INFLATE_NO_MEMORY;
        }
        header->op = 0;
        header->bits = 0;
        header->next = nullptr;
        DecodeEntry *t = header + 1;
        if (last_header)
          last_header->next = t;
        else
          *set = t;
        last_header = header;
        table[h] = t;
        table_bits[h] = j;
        prefix[h] = i & ((1u << w) - 1);
        if (h > 0) {
          DecodeEntry *link = &table[h - 1][(i >> (w - static_cast<int>(l))) & ((1u << l) - 1)];
          link->op = static_cast<uint8_t>(16 + j);
          link->bits = static_cast<uint8_t>(l);
          link->next = t;
        }
      }

      DecodeEntry slot;
      slot.bits = static_cast<uint8_t>(k - static_cast<unsigned>(w));
      if (next_symbol >= symbols) {
        slot.op = OP_INVALID; /* placeholder code of an incomplete set */
        slot.value = 0;
      } else {
        unsigned v = sorted[next_symbol++];
        if (v < s) {
          slot.op = v < 256 ? OP_LITERAL : OP_END;
          slot.value = static_cast<uint16_t>(v);
        } else {
          slot.op = static_cast<uint8_t>(extras[v - s]);
          slot.value = bases[v - s];
        }
      }
      uint32_t size = 1u << table_bits[h];
      for (uint32_t idx = i >> w; idx < size; idx += 1u << (k - static_cast<unsigned>(w))) table[h][idx] = slot;

      /* Next code of length k in bit-reversed order. */
      uint32_t bit = 1u << (k - 1);
      while (i & bit) {
        i ^= bit;
        bit >>= 1;
      }
      i ^= bit;
      while ((i & ((1u << w) - 1)) != prefix[h]) {
        h--;
        w -= static_cast<int>(l);
      }
    }
  }
  return (y != 0 && kmax != 1) ? INFLATE_BAD_DATA : INFLATE_OK;
}

/* decode_symbols keeps the bit buffer, the input pointer and the window
   pointer in a local record that the compiler holds in registers.

   need(n) guarantees n (<= 16) valid bits. With a machine word of input
   left it tops the buffer up with one unaligned word load to at least
   word-width - 8 bits: the bits above the new count then already hold the
   low bits of the next byte, which the next top-up ORs in again unchanged.
   Near the end of the source it takes single bytes through feed_byte,
   which halts when the source is used up. Either way the read-ahead stays
   inside the source, and a halt happens exactly when the n bits asked for
   are not in it; whole bytes read ahead go back before the trailer.

   The fast loop runs while at least FAST_INPUT bytes of input remain and
   the window has room for two of the longest matches and a word: then no
   symbol needs an input-end check, a flush or a copy split at the
   window's end. Other symbols take the careful path, which does all
   three. */
namespace {

constexpr uint32_t MAX_MATCH = 258;
constexpr uint32_t SYMBOL_BITS = 48; /* longest length/distance pair with its extra bits */
constexpr size_t FAST_INPUT = 64;    /* input two symbols may read: 2 x 48 bits of codes, plus word loads */

struct decoder {
  bitbuf_t b;             /* bit buffer, next bit in bit 0 */
  uint32_t k;             /* valid bits in b */
  const uint8_t *ip;      /* next input byte */
  const uint8_t *end;     /* end of the source */
  uint8_t *w;             /* next window byte */
};

[[gnu::always_inline]] inline void need(decoder *d, uint32_t n, const bool fast) {
  if (d->k >= n) return;
  if (fast || static_cast<size_t>(d->end - d->ip) >= sizeof(bitbuf_t)) {
    d->b |= static_cast<bitbuf_t>(reinterpret_cast<const mem_uword *>(d->ip)->v) << d->k;
    d->ip += (8 * sizeof(bitbuf_t) - 1 - d->k) >> 3;
    d->k |= 8 * sizeof(bitbuf_t) - 8;
    return;
  }
  gz.feed_pos = static_cast<uint32_t>(d->ip - gz.feed_buffer);
  do {
    d->b |= static_cast<bitbuf_t>(feed_byte()) << d->k;
    d->k += 8;
  } while (d->k < n);
  d->ip = gz.feed_buffer + gz.feed_pos;
}

[[gnu::always_inline]] inline uint32_t take(decoder *d, uint32_t n) {
  uint32_t v = static_cast<uint32_t>(d->b) & ((1u << n) - 1);
  d->b >>= n;
  d->k -= n;
  return v;
}

[[gnu::always_inline]] inline void flush_full(decoder *d) {
  gz.window_fill = WINDOW_SIZE;
  window_flush();
  d->w = gz.out_window;
}

/* From a slot of a table set's first table, follows links to deeper
   tables and drops the code's bits; null for an invalid slot. */
[[gnu::always_inline]] inline const DecodeEntry *lookup_from(decoder *d, const DecodeEntry *e, const bool fast,
                                                             const bool whole) {
  while (e->op > OP_LITERAL) {
    if (e->op == OP_INVALID) return nullptr;
    uint32_t bits = e->op - 16u;
    (void)take(d, e->bits);
    if (!whole) need(d, bits, fast);
    e = e->next + (static_cast<uint32_t>(d->b) & ((1u << bits) - 1));
  }
  (void)take(d, e->bits);
  return e;
}

enum { SYMBOL_MORE, SYMBOL_END, SYMBOL_INVALID };

[[gnu::always_inline]] inline int one_symbol(decoder *d, const DecodeEntry *tl, const DecodeEntry *td, uint32_t bl,
                                            uint32_t bd, const bool fast) {
  uint8_t *const win = gz.out_window;
  /* With a 64-bit bit buffer the fast loop tops up once per symbol: a
     literal/length code with its extra bits and a distance code with its
     extra bits take at most 15 + 5 + 15 + 13 = 48 bits, and a top-up
     leaves at least 56. */
  const bool whole = fast && 8 * sizeof(bitbuf_t) - 8 >= SYMBOL_BITS;
  /* Literals first: they are the most frequent slot of the first table. */
  need(d, whole ? SYMBOL_BITS : bl, fast);
  const DecodeEntry *e = tl + (static_cast<uint32_t>(d->b) & ((1u << bl) - 1));
  if (e->op == OP_LITERAL) {
    (void)take(d, e->bits);
    *d->w++ = static_cast<uint8_t>(e->value);
    if (!fast && d->w == win + WINDOW_SIZE) flush_full(d);
    return SYMBOL_MORE;
  }
  if (e->op < OP_END) {
    (void)take(d, e->bits); /* a length code, the next most frequent */
  } else {
    e = lookup_from(d, e, fast, whole);
    if (!e) return SYMBOL_INVALID;
    if (e->op == OP_LITERAL) {
      *d->w++ = static_cast<uint8_t>(e->value);
      if (!fast && d->w == win + WINDOW_SIZE) flush_full(d);
      return SYMBOL_MORE;
    }
    if (e->op == OP_END) return SYMBOL_END;
  }
  uint32_t op = e->op;
  if (!whole) need(d, op, fast);
  uint32_t len = e->value + take(d, op);
  if (!td) return SYMBOL_INVALID;
  if (!whole) need(d, bd, fast);
  e = lookup_from(d, td + (static_cast<uint32_t>(d->b) & ((1u << bd) - 1)), fast, whole);
  if (!e) return SYMBOL_INVALID;
  op = e->op;
  if (!whole) need(d, op, fast);
  uint32_t dist = e->value + take(d, op);

  uint32_t wp = static_cast<uint32_t>(d->w - win);
  if (fast && dist <= wp && dist >= sizeof(mem_word)) {
    /* Whole words, the last one running up to a word past the match; the
       bytes it covers there are window history still to be read, so they
       are saved first and put back. The fast loop's room check keeps all
       of it inside the window, and a source at least a word behind makes
       every word read hold bytes already final. */
    uint8_t *to = d->w;
    uint8_t *const end = to + len;
    const uint8_t *from = to - dist;
    const mem_word saved = reinterpret_cast<const mem_uword *>(end)->v;
    do {
      reinterpret_cast<mem_uword *>(to)->v = reinterpret_cast<const mem_uword *>(from)->v;
      to += sizeof(mem_word);
      from += sizeof(mem_word);
    } while (to < end);
    reinterpret_cast<mem_uword *>(end)->v = saved;
    d->w = end;
    return SYMBOL_MORE;
  }
  if (dist <= wp && (fast || wp + len < WINDOW_SIZE)) {
    /* The usual case: source and target inside the window, no flush. */
    if (dist >= sizeof(mem_word))
      mem_copy_up(d->w, d->w - dist, len);
    else
      mem_copy_bytes(d->w, d->w - dist, len);
    d->w += len;
    return SYMBOL_MORE;
  }
  /* Distances reach back modulo the window (before the first byte of
     output they read its initial zeros); copy in chunks that stay inside
     the window, flushing when it fills. */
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
    if (!fast && wp == WINDOW_SIZE) { /* the fast loop never fills the window */
      gz.window_fill = wp;
      window_flush();
      wp = 0;
    }
  } while (len);
  d->w = win + wp;
  return SYMBOL_MORE;
}

/* The fast loop, a leaf function so that its state lives in the
   caller-saved registers: two symbols per round while the input and the
   window leave room for two of the longest. */
[[gnu::noinline]] int decode_fast(decoder *state, const DecodeEntry *tl, const DecodeEntry *td, uint32_t bl,
                                  uint32_t bd) {
  decoder d = *state;
  /* Two of the longest matches, and the word a match copy runs past its end. */
  uint8_t *const room_end = gz.out_window + WINDOW_SIZE - 2 * MAX_MATCH - sizeof(mem_word);
  const uint8_t *const fast_end =
      static_cast<size_t>(d.end - gz.feed_buffer) >= FAST_INPUT ? d.end - FAST_INPUT : gz.feed_buffer;
  int result = SYMBOL_MORE;
  while (d.ip < fast_end && d.w < room_end) {
    result = one_symbol(&d, tl, td, bl, bd, true);
    if (result != SYMBOL_MORE) break;
    result = one_symbol(&d, tl, td, bl, bd, true);
    if (result != SYMBOL_MORE) break;
  }
  *state = d;
  return result;
}

/* Decodes literal/length and distance codes up to the end-of-block code.
   Result 0, or 1 for an invalid code (or a code set that has no table). */
int decode_symbols(const DecodeEntry *tl, const DecodeEntry *td, unsigned bl, unsigned bd) {
  decoder d;
  d.b = gz.bit_buffer;
  d.k = gz.bit_count;
  d.ip = gz.feed_buffer + gz.feed_pos;
  d.end = gz.feed_buffer + gz.feed_size;
  d.w = gz.out_window + gz.window_fill;
  int state = tl ? SYMBOL_MORE : SYMBOL_INVALID;
  while (state == SYMBOL_MORE) {
    state = decode_fast(&d, tl, td, bl, bd);
    if (state == SYMBOL_MORE) state = one_symbol(&d, tl, td, bl, bd, false);
  }
  gz.bit_buffer = d.b;
  gz.bit_count = d.k;
  gz.feed_pos = static_cast<uint32_t>(d.ip - gz.feed_buffer);
  gz.window_fill = static_cast<uint32_t>(d.w - gz.out_window);
  return state == SYMBOL_END ? INFLATE_OK : INFLATE_BAD_DATA;
}

int stored_block() {
  drop_bits(gz.bit_count & 7);
  /* Hand whole buffered bytes back to the feed: the block's LEN, NLEN and
     data are bytes, read straight from the source. */
  while (gz.bit_count >= 8) {
    gz.bit_count -= 8;
    gz.feed_pos -= 1;
  }
  gz.bit_buffer = 0;
  uint32_t len = feed_byte();
  len |= feed_byte() << 8;
  uint32_t nlen = feed_byte();
  nlen |= feed_byte() << 8;
  if (len != (~nlen & 0xFFFF)) return INFLATE_BAD_DATA;

  while (len) {
    if (gz.feed_pos >= gz.feed_size) (void)feed_byte(); /* source used up: halts */
    uint32_t chunk = gz.feed_size - gz.feed_pos;
    if (chunk > len) chunk = len;
    if (chunk > WINDOW_SIZE - gz.window_fill) chunk = WINDOW_SIZE - gz.window_fill;
    mem_copy_up(gz.out_window + gz.window_fill, gz.feed_buffer + gz.feed_pos, chunk);
    gz.feed_pos += chunk;
    gz.window_fill += chunk;
    len -= chunk;
    if (gz.window_fill == WINDOW_SIZE) window_flush();
  }
  return INFLATE_OK;
}

int fixed_block() {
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
  if (decode_symbols(tl, td, bl, bd) != INFLATE_OK) return INFLATE_BAD_DATA;
  dtab_release(tl);
  dtab_release(td);
  return INFLATE_OK;
}

int dynamic_block() {
  fill_bits(5);
  unsigned nl = 257 + next_bits(5);
  drop_bits(5);
  fill_bits(5);
  unsigned nd = 1 + next_bits(5);
  drop_bits(5);
  fill_bits(4);
  unsigned nb = 4 + next_bits(4);
  drop_bits(4);
  if (nl > 286 || nd > 30) return INFLATE_BAD_DATA;

  uint8_t lengths[MAX_DYN_LENGTHS];
  unsigned j = 0;
  for (; j < nb; j++) {
    fill_bits(3);
    lengths[clen_order[j]] = static_cast<uint8_t>(next_bits(3));
    drop_bits(3);
  }
  for (; j < 19; j++) lengths[clen_order[j]] = 0;

  const DecodeEntry *tc;
  unsigned bc = CLEN_LOOKUP_BITS;
  int result = dtab_build(lengths, 19, 19, nullptr, nullptr, &tc, &bc);
  if (result != INFLATE_OK) {
    if (result == INFLATE_BAD_DATA) dtab_release(tc);
    return result;
  }

  /* The code lengths of both codes, as one run-length coded sequence. */
  const unsigned total = nl + nd;
  unsigned previous = 0;
  for (unsigned i = 0; i < total;) {
    /* No code-length table (all 19 lengths 0), or a placeholder slot of a
       single one-bit code: no symbol can be read. */
    if (!tc) return INFLATE_BAD_DATA;
    fill_bits(bc);
    const DecodeEntry *e = tc + next_bits(bc);
    drop_bits(e->bits);
    if (e->op == OP_INVALID) return INFLATE_BAD_DATA;
    unsigned symbol = e->value;
    if (symbol < 16) {
      lengths[i++] = static_cast<uint8_t>(symbol);
      previous = symbol;
      continue;
    }
    unsigned repeat, fill;
    if (symbol == 16) {
      fill_bits(2);
      repeat = 3 + next_bits(2);
      drop_bits(2);
      fill = previous;
    } else if (symbol == 17) {
      fill_bits(3);
      repeat = 3 + next_bits(3);
      drop_bits(3);
      fill = previous = 0;
    } else {
      fill_bits(7);
      repeat = 11 + next_bits(7);
      drop_bits(7);
      fill = previous = 0;
    }
    if (i + repeat > total) return INFLATE_BAD_DATA;
    while (repeat--) lengths[i++] = static_cast<uint8_t>(fill);
  }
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
  if (decode_symbols(tl, td, bl, bd) != INFLATE_OK) return INFLATE_BAD_DATA;
  dtab_release(tl);
  dtab_release(td);
  return INFLATE_OK;
}

}  // namespace

int decode_block(int *last) {
  fill_bits(1);
  *last = static_cast<int>(next_bits(1));
  drop_bits(1);
  fill_bits(2);
  uint32_t type = next_bits(2);
  drop_bits(2);
  switch (type) {
    case 0: return stored_block();
    case 1: return fixed_block();
    case 2: return dynamic_block();
    default: return INFLATE_BAD_CODE;
  }
}
