// The stream reader's marker layer and header segments (ITU-T T.81 B.2):
// SOI search, table segments, frame and scan headers, restart interval.
// Every header read goes through the bit window in raw mode, 8 or 16 bits
// at a time (4 for the two nibbles of a byte), so it stays byte-aligned.
#include "jpeg_internal.h"

// Headers are read once per picture: this code is built for size, to keep
// the image small.
#pragma clang attribute push(__attribute__((minsize)), apply_to = function)

namespace jpeg {
namespace {

// Out of line: header reads are few, and the image's code must stay small.
__attribute__((noinline)) uint32_t get8(decoder_state *st) { return get_bits_t<false>(8, st); }
__attribute__((noinline)) uint32_t get16(decoder_state *st) { return get_bits_t<false>(16, st); }
__attribute__((noinline)) uint32_t get4(decoder_state *st) { return get_bits_t<false>(4, st); }

// Drops whatever the window held and fills it from the next four bytes.
void prime_window(decoder_state *st) {
  st->reserve_bits = 16;
  (void)get16(st);
  (void)get16(st);
}

// The next marker code: skips to a 0xFF, over any fill 0xFF bytes, and
// past 0xFF 0x00 pairs.  Past the end the supplied EOI ends the search.
uint32_t next_marker(decoder_state *st) {
  uint32_t c;
  do {
    do c = get8(st); while (c != 0xFF);
    do c = get8(st); while (c == 0xFF);
  } while (c == 0);
  return c;
}

bool starts_with(const uint8_t *head, const char *tag) {
  for (; *tag; tag++, head++)
    if (*head != (uint8_t)*tag) return false;
  return true;
}

// Skips a segment by its length, noting on the way the two APPn segments
// that tell how a three-component frame is coded, read as libjpeg reads
// them: APP0 "JFIF" (14 bytes or more) and APP14 "Adobe" (12 bytes or
// more, the colour transform in byte 11).
[[nodiscard]] bool skip_variable_marker(uint32_t code, decoder_state *st) {
  uint32_t length = get16(st);
  // The length counts its own two bytes; 0 or 1 would make the skip count
  // wrap to about four thousand million.
  if (length < 2) return terminate(JPEG_BAD_SEGMENT_LENGTH, st);
  length -= 2;
  uint8_t head[12];
  for (uint32_t i = 0; i < length; i++) {
    uint32_t c = get8(st);
    if (i < sizeof head) head[i] = (uint8_t)c;
  }
  if (code == 0xE0 && length >= 14 && starts_with(head, "JFIF") && head[4] == 0) st->jfif_seen = 1;
  if (code == 0xEE && length >= 12 && starts_with(head, "Adobe")) st->adobe_transform = head[11];
  return true;
}

// Canonical code assignment (T.81 C.2) must leave every code inside its
// length, and the codes longer than 8 bits must need no more than the 256
// nodes of long_code_tree: one per distinct prefix of 8 to L-1 bits.
bool huffman_counts_fit(const uint8_t *counts) {
  uint32_t code = 0;
  int32_t last_prefix[16];
  for (int m = 0; m < 16; m++) last_prefix[m] = -1;
  int32_t nodes = 0;
  for (int length = 1; length <= 16; length++) {
    for (uint32_t i = 0; i < counts[length]; i++, code++) {
      if (code >= (1u << length)) return false;
      for (int m = 8; m < length; m++) {
        int32_t prefix = (int32_t)(code >> (length - m));
        if (prefix != last_prefix[m]) {
          last_prefix[m] = prefix;
          nodes++;
        }
      }
    }
    code <<= 1;
  }
  return nodes <= 256;
}

[[nodiscard]] bool read_dht_marker(decoder_state *st) {
  int32_t left = (int32_t)get16(st) - 2;
  while (left != 0) {
    uint32_t b = get8(st);
    uint8_t counts[17];
    uint8_t symbols[256];
    uint32_t sum = 0;
    counts[0] = 0;
    for (int i = 1; i <= 16; i++) {
      counts[i] = (uint8_t)get8(st);
      sum += counts[i];
    }
    if (sum >= 256) return terminate(JPEG_BAD_DHT_COUNTS, st);
    for (uint32_t i = 0; i < sum; i++) symbols[i] = (uint8_t)get8(st);
    if (left < (int32_t)(17 + sum)) return terminate(JPEG_BAD_DHT_MARKER, st);
    uint32_t slot = 4 * ((b >> 4) & 1) + (b & 0x0F);
    if (slot >= 8) return terminate(JPEG_BAD_DHT_INDEX, st);
    if (!huffman_counts_fit(counts)) return terminate(JPEG_BAD_DHT_COUNTS, st);
    if (!st->huff_counts[slot]) {
      st->huff_counts[slot] = alloc(17, st);
      st->huff_symbols[slot] = alloc(256, st);
    }
    for (int i = 0; i < 17; i++) st->huff_counts[slot][i] = counts[i];
    for (uint32_t i = 0; i < sum; i++) st->huff_symbols[slot][i] = symbols[i];
    left -= (int32_t)(17 + sum);
  }
  return true;
}

[[nodiscard]] bool read_dqt_marker(decoder_state *st) {
  int32_t left = (int32_t)get16(st) - 2;
  while (left != 0) {
    uint32_t b = get8(st);
    uint32_t id = b & 0x0F;
    uint32_t precision = b >> 4;
    if (id >= 4) return terminate(JPEG_BAD_DQT_TABLE, st);
    if (!st->quant_tables[id]) st->quant_tables[id] = (uint16_t *)alloc_aligned(128, 4, st);
    uint16_t *table = st->quant_tables[id];
    for (int i = 0; i < 64; i++) table[i] = (uint16_t)(precision == 0 ? get8(st) : get16(st));
    int32_t size = precision == 0 ? 65 : 129;
    if (left < size) return terminate(JPEG_BAD_DQT_LENGTH, st);
    left -= size;
  }
  return true;
}

[[nodiscard]] bool read_dri_marker(decoder_state *st) {
  if (get16(st) != 4) return terminate(JPEG_BAD_DRI_LENGTH, st);
  st->restart_interval = (int32_t)get16(st);
  return true;
}

[[nodiscard]] bool read_sof_marker(decoder_state *st) {
  uint32_t length = get16(st);
  uint32_t precision = get8(st);
  uint32_t height = get16(st);
  uint32_t width = get16(st);
  uint32_t count = get8(st);
  if (precision != 8) return terminate(JPEG_BAD_PRECISION, st);
  if (height < 1 || height > 8192) return terminate(JPEG_BAD_HEIGHT, st);
  if (width < 1 || width > 8192) return terminate(JPEG_BAD_WIDTH, st);
  if (count > 4) return terminate(JPEG_TOO_MANY_COMPONENTS, st);
  if (length != 8 + 3 * count) return terminate(JPEG_BAD_SOF_LENGTH, st);
  st->image_height = (int32_t)height;
  st->image_width = (int32_t)width;
  st->frame_component_count = (int32_t)count;
  for (uint32_t i = 0; i < count; i++) {
    st->component_id[i] = (int32_t)get8(st);
    st->component_h[i] = (int32_t)get4(st);
    st->component_v[i] = (int32_t)get4(st);
    st->component_quant[i] = (int32_t)get8(st);
  }
  return true;
}

[[nodiscard]] bool read_sos_marker(decoder_state *st) {
  uint32_t length = get16(st);
  uint32_t count = get8(st);
  st->scan_component_count = (int32_t)count;
  if (count < 1 || count > 4 || length != 6 + 2 * count) return terminate(JPEG_BAD_SOS_LENGTH, st);
  for (uint32_t i = 0; i < count; i++) {
    int32_t id = (int32_t)get8(st);
    uint32_t tables = get8(st);
    int32_t c = 0;
    while (c < st->frame_component_count && st->component_id[c] != id) c++;
    if (c == st->frame_component_count) return terminate(JPEG_BAD_SOS_COMP_ID, st);
    st->scan_component[i] = c;
    st->component_dc_slot[c] = (int32_t)(tables >> 4);
    st->component_ac_slot[c] = (int32_t)(tables & 0x0F) + 4;
  }
  // Ss, Se, Ah and Al: the scan is always decoded as sequential 0-63.
  (void)get8(st);
  (void)get8(st);
  (void)get4(st);
  (void)get4(st);
  st->scan_start = 0;
  st->scan_end = 63;
  return true;
}

[[nodiscard]] bool locate_soi_marker(decoder_state *st) {
  uint32_t previous = get8(st);
  uint32_t c = get8(st);
  if (previous == 0xFF && c == 0xD8) return true;
  for (int budget = 511; budget > 0; budget--) {
    previous = c;
    c = get8(st);
    if (previous == 0xFF && c == 0xD8) {
      // A found SOI must be followed by a marker, or it was a chance pair.
      if (peek_byte(st) != 0xFF) return terminate(JPEG_NOT_JPEG, st);
      return true;
    }
  }
  return terminate(JPEG_NOT_JPEG, st);
}

}  // namespace

static_assert(offsetof(decoder_state, image_width) < offsetof(decoder_state, huff_decode_tables) &&
                  offsetof(decoder_state, huff_decode_tables) < offsetof(decoder_state, in_cursor) &&
                  offsetof(decoder_state, in_left) < offsetof(decoder_state, eof_toggle) &&
                  offsetof(decoder_state, dc_predictor) < offsetof(decoder_state, coeff_block) &&
                  offsetof(decoder_state, line1) < offsetof(decoder_state, error_code) &&
                  offsetof(decoder_state, next_count) < offsetof(decoder_state, dequant),
              "the fields init clears lie in three runs");

static void clear_bytes(void *from, void *to) {
  for (uint8_t *p = (uint8_t *)from; p < (uint8_t *)to; p++) *p = 0;
}

void init(decoder_state *st) {
  // Zig-zag order (T.81 figure A.6): diagonals row + column = d, walked
  // upward (row falling) on even d and downward on odd d.
  int k = 0;
  for (int d = 0; d < 15; d++) {
    int low = d < 8 ? 0 : d - 7;
    int high = d < 8 ? d : 7;
    for (int i = low; i <= high; i++) {
      int row = (d & 1) ? i : low + high - i;
      st->zigzag_order[k++] = row * 8 + (d - row);
    }
  }
  // Rows beyond a block's extent_last_row hold zeros.
  st->extent_last_row[0] = 0;
  for (int e = 1; e <= 64; e++) {
    uint8_t row = (uint8_t)(st->zigzag_order[e - 1] / 8);
    st->extent_last_row[e] = row > st->extent_last_row[e - 1] ? row : st->extent_last_row[e - 1];
  }
  for (int s = 0; s < 16; s++) {
    st->extend_limit[s] = (1 << s) >> 1;
    st->extend_bias[s] = (int32_t)(~0u << s) + 1;
  }
  // The fields that start at 0 or null lie in three runs of the block
  // (kept so by the static_assert above): cleared as bytes, which keeps
  // this code small.  The tables after the last run are made before use.
  clear_bytes(&st->image_width, &st->in_cursor);
  clear_bytes(&st->eof_toggle, &st->coeff_block);
  clear_bytes(&st->error_code, &st->dequant);
  st->info_reserved = 0;
  st->adobe_transform = -1;
  st->offsets_format = -1;
  for (int i = 0; i < JPEG_MAX_ROW_BLOCKS; i++) {
    st->coeff_block[i] = nullptr;
    st->coeff_extent[i] = 64;
  }
  st->sample_row = nullptr;
  st->line0 = nullptr;
  st->line1 = nullptr;
  st->bit_window = 0;
  prime_window(st);
}

bool process_markers(int32_t *code, decoder_state *st) {
  for (;;) {
    uint32_t c = next_marker(st);
    switch (c) {
      case 0xC0: case 0xC1: case 0xD8: case 0xD9: case 0xDA:
        *code = (int32_t)c;
        return true;
      case 0xC4:
        if (!read_dht_marker(st)) return false;
        break;
      case 0xDB:
        if (!read_dqt_marker(st)) return false;
        break;
      case 0xDD:
        if (!read_dri_marker(st)) return false;
        break;
      case 0xD0: case 0xD1: case 0xD2: case 0xD3: case 0xD4: case 0xD5: case 0xD6: case 0xD7:
      case 0xC8: case 0x01:
        return terminate(JPEG_UNEXPECTED_MARKER, st);
      default:
        // The remaining SOFn and DAC: coding processes this decoder lacks.
        if (c >= 0xC0 && c <= 0xCF) return terminate(JPEG_UNSUPPORTED_MARKER, st);
        if (!skip_variable_marker(c, st)) return false;
        break;
    }
  }
}

bool locate_sof_marker(decoder_state *st) {
  if (!locate_soi_marker(st)) return false;
  int32_t code;
  if (!process_markers(&code, st)) return false;
  if (code != 0xC0 && code != 0xC1) return terminate(JPEG_UNSUPPORTED_MARKER, st);
  return read_sof_marker(st);
}

bool locate_sos_marker(int32_t *found, decoder_state *st) {
  int32_t code;
  if (!process_markers(&code, st)) return false;
  if (code == 0xD9) {
    *found = 0;
    return true;
  }
  if (code != 0xDA) return terminate(JPEG_UNEXPECTED_MARKER, st);
  *found = 1;
  return read_sos_marker(st);
}

bool find_eoi(decoder_state *st) {
  prime_window(st);
  int32_t code;
  return process_markers(&code, st);
}

void fix_in_buffer(decoder_state *st) {
  // Give back, last fetched first, the bytes the raw header reads left in
  // the window, so that they are read again with stuffing removed.
  uint32_t window = st->bit_window;
  if (st->reserve_bits == 16) stuff_char((window >> 16) & 0xFF, st);
  if (st->reserve_bits >= 8) stuff_char(window >> 24, st);
  stuff_char(window & 0xFF, st);
  stuff_char((window >> 8) & 0xFF, st);
  prime_entropy_window(st);
}

void prime_entropy_window(decoder_state *st) {
  // Four bytes in stream order: the first two become the look-ahead, the
  // next two the reserve, as two 16-bit reads from reserve_bits 16 leave
  // them.
  st->padding_bits = 0;
  uint32_t bytes = 0;
  for (int i = 0; i < 4; i++) bytes = bytes << 8 | get_window_octet(st);
  st->bit_window = rol(bytes, 16);
  st->reserve_bits = 16;
}

}  // namespace jpeg

#pragma clang attribute pop

extern "C" void jpeg_decoder(uint8_t *data, int32_t length, uint8_t *arena, decoder_state *st) {
  st->in_cursor = data;
  st->in_left = length;
  st->arena_next = arena;
  jpeg::init(st);
  (void)jpeg::locate_sof_marker(st);
}
