/* DEFLATE block decoder (RFC 1951): stored, fixed and dynamic blocks,
   decoded through the lookup tables of inflate_tables.cpp. It reads,
   writes and allocates only through inflate_io.h. The symbol decoder's
   fast loop is the board's; a 64-bit host's own parts of it are in
   inflate_host64.h. */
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

constexpr unsigned MAX_DYN_LENGTHS = 286 + 30;

/* The block headers' bit reader, straight on io. */

/* Adds input bytes from the feed to bit buffer b, which holds k < n bits,
   until it holds at least n: for the block headers' reader below, and for
   the symbol decoder once less than a word of input is left. */
[[gnu::always_inline]] inline void refill_bytes(inflate_io *io, bitbuf_t *b, uint32_t *k, uint32_t n) {
  do {
    *b |= static_cast<bitbuf_t>(feed_next(io)) << *k;
    *k += 8;
  } while (*k < n);
}

/* Ensures at least n (at most 16) bits in the bit buffer, byte by byte. */
void fill_bits(inflate_io *io, uint32_t n) {
  if (io->bit_count < n) refill_bytes(io, &io->bit_buffer, &io->bit_count, n);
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
  refill_bytes(io, &d->b, &d->k, n);
  d->ip = io->feed_buffer + io->feed_pos;
}

/* Copies a match of len bytes from `from` to `to`: COPY_FIRST words
   before the first test of the end, then COPY_STEP words at a time. The
   words past the match's end, up to COPY_FIRST of them, are window
   history still to be read: with `restore` (the board) they are saved
   first and put back; 64-bit hosts leave them spoilt and put the history
   they held back from where it was flushed (mend_history). Right
   when from lies at least a word before `to` (every word read then holds
   final bytes) or anywhere after it, and when the window has room for
   COPY_FIRST words past the end, and the source for COPY_FIRST words
   past its own end. */
constexpr unsigned COPY_STEP = sizeof(mem_word) == 8 ? 4 : 1; /* one load-store pair per step on the target */
/* On the host most matches then end without a loop, whose exit the
   branch predictor would miss; the target counts instructions only. */
constexpr unsigned COPY_FIRST = sizeof(mem_word) == 8 ? 4 : 1;
static_assert(COPY_FIRST % COPY_STEP == 0 && COPY_FIRST <= 4, "FAST_ROOM holds four words past a match");

template <bool restore>
[[gnu::always_inline]] inline void copy_words(uint8_t *to, const uint8_t *from, uint32_t len) {
  auto *const end = reinterpret_cast<mem_uword *>(to + len);
  auto *t = reinterpret_cast<mem_uword *>(to);
  auto *f = reinterpret_cast<const mem_uword *>(from);
  mem_word saved[COPY_FIRST];
  if constexpr (restore)
    for (unsigned j = 0; j < COPY_FIRST; j++) saved[j] = end[j].v;
  for (unsigned j = 0; j < COPY_FIRST; j++) t[j].v = f[j].v;
  t += COPY_FIRST;
  f += COPY_FIRST;
  while (t < end) {
    for (unsigned j = 0; j < COPY_STEP; j++) t[j].v = f[j].v;
    t += COPY_STEP;
    f += COPY_STEP;
  }
  if constexpr (restore)
    for (unsigned j = 0; j < COPY_FIRST; j++) end[j].v = saved[j];
}

/* pattern_step[d]: the least multiple of d that is at least a word. */
constexpr uint8_t pattern_step[8] = {0, sizeof(mem_word), sizeof(mem_word), sizeof(mem_word) == 4 ? 6 : 9,
                                     8, 10, 12, 14};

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

template <class View>
[[gnu::noinline]] int decode_fast(inflate_io *io, decoder *state, const View &tables);

/* The fast loop over the DecodeEntry slots themselves: the board's tables. */
[[gnu::always_inline]] inline void fast_tables_init(entry_view *f, const entry_view &entries, unsigned, unsigned) {
  *f = entries;
}
[[gnu::always_inline]] inline int fast_loop(inflate_io *io, decoder *d, const entry_view &entries) {
  return decode_fast(io, d, entries);
}

/* The fast loop's parts that depend on the word size. Each side gives:
     copy_near(to, dist, len): a match whose source lies less than a word
       behind;
     copy_match(io, win, to, dist, len): copies a match whose source and
       words lie inside the window; false (and nothing copied) when it
       needs copy_wrapping;
     mend_history(io, win, w): the window's history past w, which the
       copies may have spoilt, put back before the loop leaves;
     fast_tables, fast_tables_init and fast_loop: the block's tables as
       the fast loop reads them, set up once per block, and the loop run
       over them.
   The board's come here; a 64-bit host's are in inflate_host64.h. */
#if UINTPTR_MAX > 0xFFFFFFFFu
#include "inflate_host64.h"
#else
/* A match whose source lies less than a word behind: the first word's
   bytes one by one, then words from a source that many bytes of the
   repeating pattern behind. */
[[gnu::always_inline]] inline void copy_near(uint8_t *to, uint32_t dist, uint32_t len) {
  uint32_t first = len < sizeof(mem_word) ? len : sizeof(mem_word);
  mem_copy_bytes(to, to - dist, first);
  if (len > first) copy_words<true>(to + first, to + first - pattern_step[dist], len - first);
}

/* The board counts instructions, not mispredictions: the source in this
   round first. */
[[gnu::always_inline]] inline bool copy_match(const inflate_io *, const uint8_t *win, uint8_t *to, uint32_t dist,
                                              uint32_t len) {
  const uintptr_t from = reinterpret_cast<uintptr_t>(to) - dist;
  if (from >= reinterpret_cast<uintptr_t>(win)) {
    if (dist >= sizeof(mem_word))
      copy_words<true>(to, reinterpret_cast<const uint8_t *>(from), len);
    else
      copy_near(to, dist, len);
  } else if (from + WINDOW_SIZE + len + 2 * sizeof(mem_word) <= reinterpret_cast<uintptr_t>(win + WINDOW_SIZE)) {
    /* The source lies in the window's older round, ahead of the target,
       and its words end inside the window. */
    copy_words<true>(to, reinterpret_cast<const uint8_t *>(from + WINDOW_SIZE), len);
  } else {
    return false;
  }
  return true;
}

/* The board's copies put back what they pass. */
[[gnu::always_inline]] inline void mend_history(const inflate_io *, const uint8_t *, uint8_t *) {}

/* The board reads the DecodeEntry slots themselves. */
using fast_tables = entry_view;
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

    if (!copy_match(io, win, d.w, dist, len)) {
      *state = d;
      copy_wrapping(io, state, dist, len);
      d = *state;
      continue;
    }
    d.w += len;
  }
  mend_history(io, win, d.w);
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
  fast_tables fast;
  fast_tables_init(&fast, entries, bl, bd);
  int state;
  do {
    state = fast_loop(io, &d, fast);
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
