/* The symbol decoder's fast loop on a 64-bit host: match copies in
   8-byte words that leave the bytes past a match spoilt and mend them
   afterwards, and the packed words the loop reads in place of the table
   slots. Not a header of its own: inflate.cpp includes it at one place,
   where the board's versions of the same functions stand, and it uses
   that file's decoder record, bit primitives and entry_view. Built with
   INFLATE_ENTRY_SLOTS (a host test build), the loop reads the DecodeEntry
   slots as the board does, with this file's copies. */
#ifndef BOOTWRAP_INFLATE_HOST64_H
#define BOOTWRAP_INFLATE_HOST64_H

/* Copies spoil up to COPY_PAST bytes past their end without restoring
   them (the restore's loads would wait on the stores just made), so only
   the bytes just ahead of the window position may differ from the history
   they held. A match that reads them, or the loop's end, puts them back
   first, from where that history went when it was flushed. */
constexpr uint32_t COPY_PAST = COPY_FIRST * sizeof(mem_word);

[[gnu::always_inline]] inline void mend_history(const inflate_io *io, const uint8_t *win, uint8_t *w) {
  const uint32_t wp = static_cast<uint32_t>(w - win);
  if (io->last_round)
    mem_copy_up(w, io->last_round + wp, COPY_PAST);
  else
    for (uint32_t j = 0; j < COPY_PAST; j++) w[j] = 0;
}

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
  if (len > W) copy_words<false>(to + W, to + W - pattern_step[dist], len - W);
}

/* The source's place in the window, in this round or the older one,
   with one test for both when its words end inside the window: a branch
   that does not change its mind as the round advances. */
[[gnu::always_inline]] inline bool copy_match(const inflate_io *io, const uint8_t *win, uint8_t *to, uint32_t dist,
                                              uint32_t len) {
  const uint32_t wp = static_cast<uint32_t>(to - win);
  const uint32_t sp = (wp - dist) & (WINDOW_SIZE - 1);
  if (dist >= sizeof(mem_word) && dist <= WINDOW_SIZE - COPY_PAST && sp + len + COPY_PAST <= WINDOW_SIZE) {
    copy_words<false>(to, win + sp, len);
    return true;
  }
  if (dist < sizeof(mem_word) && dist <= wp) {
    copy_near(to, dist, len);
    return true;
  }
  mend_history(io, win, to);
  return false;
}

#ifdef INFLATE_ENTRY_SLOTS
/* The host test build that reads the DecodeEntry slots, as the board does. */
using fast_tables = entry_view;
#else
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

/* A block's tables as the fast loop reads them: the packed words, when
   the first levels are no wider than requested, and the entries.
   Accepted codes never have wider first levels than requested (that
   would take more codes than a set has symbols); any other is decoded
   through its entries. */
struct packed_tables {
  uint32_t pl[1u << PACKED_LIT_BITS], pd[1u << PACKED_DIST_BITS];
  bool packed;
  entry_view entries;
};
using fast_tables = packed_tables;

inline void fast_tables_init(packed_tables *f, const entry_view &entries, unsigned bl, unsigned bd) {
  fast_tables_init(&f->entries, entries, bl, bd);
  f->packed = bl <= LIT_LOOKUP_BITS && bd <= DIST_LOOKUP_BITS;
  if (f->packed) {
    pack_table(f->pl, entries.tl, bl, PACKED_LIT_BITS);
    pack_table(f->pd, entries.td, bd, PACKED_DIST_BITS);
  }
}

inline int fast_loop(inflate_io *io, decoder *d, const packed_tables &f) {
  if (!f.packed) return fast_loop(io, d, f.entries);
  const packed_view words{f.pl, f.pd, f.entries.tl, f.entries.td, f.entries.lmask, f.entries.dmask};
  return decode_fast(io, d, words);
}
#endif

#endif
