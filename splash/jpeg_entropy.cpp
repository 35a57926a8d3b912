// Entropy decoding (ITU-T T.81 F.2): Huffman decode tables, MCU layout,
// DC prediction, run/size symbols with the EXTEND step, dequantisation,
// and restart markers.  One MCU row of coefficient blocks at a time.
#include "jpeg_internal.h"

namespace jpeg {
namespace {

__attribute__((minsize)) void make_huff_table(int32_t slot, huffman_table *table, decoder_state *st) {
  const uint8_t *counts = st->huff_counts[slot];
  const uint8_t *symbols = st->huff_symbols[slot];
  for (int i = 0; i < 256; i++) {
    table->fast_lookup[i] = 0;
    table->code_length[i] = 0;
  }
  for (int i = 0; i < 512; i++) table->long_code_tree[i] = 0;
  int32_t next_node = -1;
  uint32_t code = 0;
  int32_t i = 0;
  // Codes in canonical order (T.81 C.2); read_dht_marker made sure they
  // stay within their lengths and within the tree's 256 nodes.
  for (uint32_t length = 1; length <= 16; length++, code <<= 1) {
    for (uint32_t n = 0; n < counts[length]; n++, code++, i++) {
      int32_t symbol = symbols[i];
      table->code_length[symbol] = (uint8_t)length;
      if (length <= 8) {
        uint32_t first = code << (8 - length);
        for (uint32_t e = 0; e < (1u << (8 - length)); e++) table->fast_lookup[first + e] = symbol;
        continue;
      }
      int32_t *entry = &table->fast_lookup[(code >> (length - 8)) & 0xFF];
      for (uint32_t bit = length - 8; bit-- > 0;) {
        if (*entry == 0) {
          *entry = next_node;
          next_node -= 2;
        }
        int32_t node = *entry;
        entry = &table->long_code_tree[-node - (int32_t)((code >> bit) & 1)];
        if (bit == 0) *entry = symbol;
      }
    }
  }
}

// The bit window of the stream reader, held in locals through one MCU row
// in an equivalent form: `acc` holds the next count = spare + 17 stream
// bits (the 16 look-ahead bits, then reserve_bits more) from bit 31 down,
// zeros below them.  The window is acc rotated by 16; count is
// reserve_bits + 16.
// Bytes are fetched exactly when the reader's own rule fetches them: two
// at a time, once no reserve bits are left.
// Two bytes of entropy-coded data; out of line, so that the reader's
// state stays in registers.
__attribute__((noinline, minsize)) uint32_t fetch_two(decoder_state *st) {
  uint32_t b1 = get_window_octet(st);
  uint32_t b2 = get_window_octet(st);
  return b1 << 8 | b2;
}

struct bit_reader {
  uint32_t acc;
  int32_t spare;  // count - 17: 0-15 between calls, negative when bytes are due
  decoder_state *st;
  uint8_t *cursor;  // in_cursor and in_left, kept here between
  int32_t left;     // load() and store()

  __attribute__((always_inline)) void refill() {
    // Two plain bytes (no 0xFF among them) are what get_octet would give;
    // anything else takes the byte layer's own path.
    uint32_t two;
    if (__builtin_expect(left >= 2 && cursor[0] != 0xFF && cursor[1] != 0xFF, 1)) {
      two = (uint32_t)cursor[0] << 8 | cursor[1];
      cursor += 2;
      left -= 2;
    } else {
      st->in_cursor = cursor;
      st->in_left = left;
      two = fetch_two(st);
      cursor = st->in_cursor;
      left = st->in_left;
    }
    acc |= two << (-1 - spare);
    spare += 16;
  }
  __attribute__((always_inline)) void consume(uint32_t n) {
    acc <<= n;
    spare -= (int32_t)n;
    if (spare < 0) refill();
  }
  // The next n (1-16) bits.
  __attribute__((always_inline)) uint32_t bits(uint32_t n) {
    uint32_t result = acc >> (32 - n);
    consume(n);
    return result;
  }

  // HuffExtend on the next s (1-15) bits: the T.81 EXTEND step worked out
  // from the first bit rather than looked up (the values extend_limit and
  // extend_bias give): a value whose first bit is 0 stands for a negative
  // one, x + 1 - 2^s.
  __attribute__((always_inline)) int32_t huff_extend(uint32_t s) {
    uint32_t x = acc >> (32 - s);
    uint32_t mask = ~0u >> (32 - s);
    uint32_t first_clear = (uint32_t)((int32_t)~acc >> 31);
    consume(s);
    return (int32_t)(x - (mask & first_clear));
  }

  __attribute__((always_inline)) int32_t huff_decode(const huffman_table *table) {
    int32_t v = table->fast_lookup[acc >> 24];
    if (v >= 0) {
      consume(table->code_length[v]);
      return v;
    }
    consume(8);
    do v = table->long_code_tree[-v - (int32_t)bits(1)];
    while (v < 0);
    return v;
  }

  void load() {
    cursor = st->in_cursor;
    left = st->in_left;
    spare = st->reserve_bits - 1;
    acc = rol(st->bit_window, 16) & (~0u << (16 - st->reserve_bits));
  }
  // Padding enters the window only after the last data bit, so bits were
  // taken from it exactly when fewer bits are left than it holds.
  void store() {
    if (spare + 17 < st->padding_bits) st->premature_end = 1;
    st->in_cursor = cursor;
    st->in_left = left;
    st->bit_window = rol(acc, 16);
    st->reserve_bits = spare + 1;
  }
};

// A raw byte of the restart-marker search; the data ending before the
// marker was found means the scan was cut short.
__attribute__((minsize)) uint32_t get_restart_char(decoder_state *st) {
  if (st->in_left <= 0) st->premature_end = 1;
  return get_char(st);
}

[[nodiscard]] __attribute__((noinline, minsize)) bool process_restart(decoder_state *st) {
  int32_t budget = 1536;
  uint32_t c = get_restart_char(st);
  while (c != 0xFF) {
    if (--budget == 0) return terminate(JPEG_BAD_RESTART_MARKER, st);
    c = get_restart_char(st);
  }
  c = get_restart_char(st);
  while (c == 0xFF) {
    if (--budget == 0) return terminate(JPEG_BAD_RESTART_MARKER, st);
    c = get_restart_char(st);
  }
  if (c != 0xD0 + (uint32_t)st->next_restart) return terminate(JPEG_BAD_RESTART_MARKER, st);
  for (int i = 0; i < 4; i++) st->dc_predictor[i] = 0;
  st->next_restart = (st->next_restart + 1) & 7;
  st->restarts_left = st->restart_interval;
  prime_entropy_window(st);
  return true;
}

// Only the layouts the converters know: every frame component once, in
// frame order.  Anything else would not give the block order they expect,
// and repeated components could overrun mcu_block_component.
[[nodiscard]] bool calc_mcu_block_order(decoder_state *st) {
  if (st->scan_component_count != st->frame_component_count) return terminate(JPEG_BAD_SCAN_LAYOUT, st);
  for (int32_t i = 0; i < st->scan_component_count; i++)
    if (st->scan_component[i] != i) return terminate(JPEG_BAD_SCAN_LAYOUT, st);
  int32_t hmax = 0;
  for (int32_t c = 0; c < st->frame_component_count; c++)
    if (st->component_h[c] > hmax) hmax = st->component_h[c];
  for (int32_t c = 0; c < st->frame_component_count; c++) {
    int32_t samples = (st->image_width * st->component_h[c] + hmax - 1) / hmax;
    st->component_blocks_x[c] = (samples + 7) / 8;
  }
  if (st->scan_component_count == 1) {
    st->mcus_per_row = st->component_blocks_x[st->scan_component[0]];
    st->blocks_per_mcu = 1;
    st->mcu_block_component[0] = st->scan_component[0];
    return true;
  }
  st->mcus_per_row = ((st->image_width + 7) / 8 + hmax - 1) / hmax;
  int32_t n = 0;
  for (int32_t i = 0; i < st->scan_component_count; i++) {
    int32_t c = st->scan_component[i];
    for (int32_t b = 0; b < st->component_h[c] * st->component_v[c]; b++) st->mcu_block_component[n++] = c;
  }
  st->blocks_per_mcu = n;
  return true;
}

// The coefficient decode table of an AC slot, indexed by the next
// JPEG_FAST_AC_BITS bits.  An entry says how the coefficient loop moves
// on for a symbol whose code has at most 8 bits and, with its magnitude
// bits, at most JPEG_FAST_AC_BITS:
//   bits 0-3    the bits it takes, L + s (code L, magnitude s);
//   bits 4-13   4 x the dequantisation entries to step over before the
//               store: the run r for a coefficient, 15 for ZRL (its
//               store of 0 lands on the last of the sixteen zeros), and
//               kEobStep for EOB (any r/0 symbol but ZRL, as the symbol
//               path takes them): the loop's end test then ends the block,
//               at 128 + the extent;
//   bits 14-31  the value, extended (0 for EOB and ZRL).
// 0 for everything else (longer codes), which takes the symbol path.
// A DC slot's table is made the same way from the DC sizes (symbols 0-15,
// as run 0): its entries give the bits taken and the difference, and
// symbols above 15 take the symbol path, which refuses them.
constexpr int32_t kEobStep = 127;

__attribute__((minsize)) void make_fast_table(const huffman_table *table, int32_t *fast, bool dc) {
  constexpr uint32_t kSpan = 1u << (JPEG_FAST_AC_BITS - 8);  // entries per 8-bit prefix
  for (uint32_t prefix = 0; prefix < 256; prefix++, fast += kSpan) {
    int32_t symbol = table->fast_lookup[prefix];
    for (uint32_t j = 0; j < kSpan; j++) fast[j] = 0;
    if (symbol < 0 || (dc && symbol > 15)) continue;
    uint32_t length = table->code_length[symbol], size = (uint32_t)symbol & 15, run = (uint32_t)symbol >> 4;
    for (uint32_t j = 0, i = prefix * kSpan; j < kSpan; j++, i++) {
      if (size == 0) {
        fast[j] = (int32_t)(4 * (run == 15 ? 15 : kEobStep) << 4 | length);
        continue;
      }
      if (length + size > JPEG_FAST_AC_BITS) break;
      int32_t bits = (int32_t)((i >> (JPEG_FAST_AC_BITS - length - size)) & ((1u << size) - 1));
      int32_t value = bits < (1 << (size - 1)) ? bits - (1 << size) + 1 : bits;
      fast[j] = (int32_t)((uint32_t)value << 14 | 4 * run << 4 | (length + size));
    }
  }
}

[[nodiscard]] bool check_huff_tables(decoder_state *st) {
  for (int32_t i = 0; i < st->scan_component_count; i++) {
    int32_t c = st->scan_component[i];
    // Selectors beyond the eight slots are refused before any lookup.
    int32_t dc = st->component_dc_slot[c];
    int32_t ac = st->component_ac_slot[c];
    if (st->scan_start == 0 && (dc > 7 || !st->huff_counts[dc])) return terminate(JPEG_UNDEFINED_HUFF_TABLE, st);
    if (st->scan_end > 0 && (ac > 7 || !st->huff_counts[ac])) return terminate(JPEG_UNDEFINED_HUFF_TABLE, st);
  }
  for (int32_t slot = 0; slot < 8; slot++) {
    if (!st->huff_counts[slot]) continue;
    if (!st->huff_decode_tables[slot])
      st->huff_decode_tables[slot] = (huffman_table *)alloc_aligned(sizeof(huffman_table), 4, st);
    make_huff_table(slot, st->huff_decode_tables[slot], st);
    // Its whole-coefficient table with it: once per slot, however many
    // components share it.
    if (!st->fast_decode[slot]) st->fast_decode[slot] = (int32_t *)alloc_aligned(4u << JPEG_FAST_AC_BITS, 4, st);
    make_fast_table(st->huff_decode_tables[slot], st->fast_decode[slot], slot < 4);
  }
  return true;
}

// Also makes the dequantisation tables of the slots the scan uses: the
// low 16 bits of an entry are all that the stored low 16 bits of a product
// depend on, and the position's byte offset above them lets one load per
// coefficient find both.  The entries from 64 on store 0 into position 63,
// which still holds 0 then: they take the one coefficient a run may carry
// past position 63, before the overrun is refused, and the stores of EOB
// (kEobStep entries on).
[[nodiscard]] bool check_quant_tables(decoder_state *st) {
  for (int32_t i = 0; i < st->scan_component_count; i++) {
    int32_t q = st->component_quant[st->scan_component[i]];
    if (q > 3 || !st->quant_tables[q]) return terminate(JPEG_UNDEFINED_QUANT_TABLE, st);
    constexpr int entries = sizeof st->dequant[0] / sizeof st->dequant[0][0];
    static_assert(entries >= 64 + kEobStep, "dequant has room for EOB's stores");
    for (int k = 0; k < entries; k++)
      st->dequant[q][k] = k < 64 ? st->quant_tables[q][k] | (uint32_t)st->zigzag_order[k] << 17 : 63u << 17;
  }
  return true;
}

}  // namespace

__attribute__((minsize)) bool init_scan(int32_t *found, decoder_state *st) {
  if (!locate_sos_marker(found, st)) return false;
  if (!*found) return true;
  if (!calc_mcu_block_order(st) || !check_huff_tables(st) || !check_quant_tables(st)) return false;
  for (int i = 0; i < 4; i++) st->dc_predictor[i] = 0;
  if (st->restart_interval != 0) {
    st->restarts_left = st->restart_interval;
    st->next_restart = 0;
  }
  fix_in_buffer(st);
  return true;
}

bool decode_next_row(decoder_state *st) {
  // What each block of an MCU uses, looked up once per row.
  struct block_tables {
    const uint32_t *dequant;
    const huffman_table *dc, *ac;
    const int32_t *fast_dc, *fast_ac;
    int32_t *predictor;
  } layout[10];
  for (int32_t b = 0; b < st->blocks_per_mcu; b++) {
    int32_t c = st->mcu_block_component[b];
    int32_t slot = st->component_quant[c];  // 0-3: checked at scan start
    layout[b] = {st->dequant[slot], st->huff_decode_tables[st->component_dc_slot[c]],
                 st->huff_decode_tables[st->component_ac_slot[c]], st->fast_decode[st->component_dc_slot[c]],
                 st->fast_decode[st->component_ac_slot[c]], &st->dc_predictor[c]};
  }
  const block_tables *const layout_end = layout + st->blocks_per_mcu;
  bit_reader in{0, 0, st, nullptr, 0};
  in.load();
  int32_t n = 0;
  int32_t error;
  for (int32_t mcus = st->mcus_per_row; mcus > 0; mcus--) {
    if (st->restarts_left == 0 && st->restart_interval != 0) {  // the count runs below 0 without restarts
      in.store();
      if (!process_restart(st)) return false;
      in.load();
    }
    for (const block_tables *t = layout; t != layout_end; t++, n++) {
      uint8_t *z = (uint8_t *)st->coeff_block[n];
      const uint32_t *q = t->dequant;
      const huffman_table *dc_table = t->dc;
      const huffman_table *ac_table = t->ac;
      int32_t *predictor = t->predictor;

      int32_t s;
      int32_t diff = t->fast_dc[in.acc >> (32 - JPEG_FAST_AC_BITS)];
      if (diff != 0) {
        in.consume((uint32_t)diff & 15);
        diff >>= 14;
      } else {
        s = in.huff_decode(dc_table);
        if (s > 15) {
          error = JPEG_BAD_DC_SIZE;
          goto failed;
        }
        diff = s == 0 ? 0 : in.huff_extend((uint32_t)s);
      }
      *predictor = (int32_t)((uint32_t)*predictor + (uint32_t)diff);
      // The block is all 0 (the transform cleared what it read), so runs of
      // zeros need no stores.
      // The product is kept to its low 16 bits, as the coefficient store is.
      *(int16_t *)z = (int16_t)((uint32_t)*predictor * (q[0] & 0xFFFF));

      // The loop walks the dequantisation entries by their byte offset (the
      // table steps are multiples of 4); an EOB from the table steps
      // kEobStep entries on, which ends it.
      const int32_t *fast = t->fast_ac;
      uint32_t at = 4;
      while (at < 4 * 64) {
        int32_t value;
        int32_t f = fast[in.acc >> (32 - JPEG_FAST_AC_BITS)];
        if (f != 0) {
          in.consume((uint32_t)f & 15);
          at += (uint32_t)(f >> 4) & 0x3FC;
          value = f >> 14;
        } else {
          int32_t symbol = in.huff_decode(ac_table);
          s = symbol & 15;
          if (s == 0 && symbol != 0xF0) break;  // EOB
          // ZRL: the store of 0 lands on the last of its sixteen zeros.
          at += 4 * (uint32_t)(symbol >> 4);
          value = s == 0 ? 0 : in.huff_extend((uint32_t)s);
        }
        // Past 63 the store goes to position 63, and the block is refused
        // below.
        uint32_t e = *(const uint32_t *)((const uint8_t *)q + at);
        *(int16_t *)(z + (e >> 16)) = (int16_t)((uint32_t)value * (e & 0xFFFF));
        at += 4;
      }
      // 1-64 at the end or after an EOB of the symbol path, 65-79 after an
      // overrun, 129-191 after an EOB from the table.
      uint32_t k = at / 4;
      if (k - 65 < 63) goto run_too_long;
      st->coeff_extent[n] = (int32_t)(k & 127);
    }
    st->restarts_left--;
  }
  in.store();
  return true;
run_too_long:
  error = JPEG_DECODE_ERROR;
failed:
  in.store();
  return terminate(error, st);
}

}  // namespace jpeg
