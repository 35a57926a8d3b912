/* DEFLATE lookup tables (RFC 1951 3.2.2): dtab_build turns one code set's
   lengths into a first-level table and deeper tables for the longer codes,
   taken from the heap of inflate_io.h; the slot format is in inflate.h. */
#include "inflate.h"

#include <stddef.h>

#include "inflate_io.h"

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
