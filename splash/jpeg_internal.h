// Internal operations of the JPEG decoder, shared by its sources.
//
// Error path: a failed check calls terminate, which records the code and
// returns false; every internal operation that can fail is [[nodiscard]]
// and returns false in turn, so the failure travels up to the public
// operation without another byte being read or arena block taken.
#pragma once

#include "jpegdecoder.h"

#include <stddef.h>
#include <stdint.h>

// The fast decode table of one Huffman slot (3328 bytes, from the arena).
struct huffman_table {
  // Indexed by the next 8 stream bits: >= 0 the symbol of the code of at
  // most 8 bits they begin with; < 0 the first long_code_tree node.
  int32_t fast_lookup[256];
  uint8_t code_length[256];  // per symbol: its code's length in bits
  // Node -m (m = 1, 3, 5, ...) owns entries m (0-bit) and m - 1 (1-bit);
  // an entry >= 0 is a symbol, < 0 the next node; 256 nodes at most.
  int32_t long_code_tree[512];
};
static_assert(sizeof(huffman_table) == 3328, "huffman_table is 3328 bytes");

namespace jpeg {

// A word of memory that also holds bytes or halfwords: line buffers,
// sample rows and coefficient blocks start on multiples of 8, so whole
// words of them may be stored and copied.
typedef uint32_t __attribute__((may_alias)) word32;

// --- memory and errors (decoder_state.cpp)
uint8_t *alloc(uint32_t size, decoder_state *st);
// As alloc, after moving arena_next up to a multiple of `align` (the
// padding bytes are taken from the arena as well).
uint8_t *alloc_aligned(uint32_t size, uint32_t align, decoder_state *st);
void free_all_blocks(decoder_state *st);
[[nodiscard]] bool terminate(int32_t code, decoder_state *st);

// --- byte layer and bit window (inline below)
// --- marker layer and segments (jpeg_stream.cpp)
void init(decoder_state *st);
[[nodiscard]] bool process_markers(int32_t *code, decoder_state *st);
[[nodiscard]] bool locate_sof_marker(decoder_state *st);
[[nodiscard]] bool locate_sos_marker(int32_t *found, decoder_state *st);
[[nodiscard]] bool find_eoi(decoder_state *st);
void fix_in_buffer(decoder_state *st);
// Drops the bit window and fills it from the next four entropy-coded
// bytes (reserve_bits 16), as two 16-bit entropy reads from reserve 16 do.
void prime_entropy_window(decoder_state *st);

// --- entropy decoding (jpeg_entropy.cpp)
[[nodiscard]] bool init_scan(int32_t *found, decoder_state *st);
[[nodiscard]] bool decode_next_row(decoder_state *st);

// --- pixel reconstruction (jpeg_pixels.cpp)
[[nodiscard]] bool init_frame(decoder_state *st);
void transform_row(decoder_state *st);
void idct(int16_t *coefficients, uint8_t *output);
// Converts colour line y = mcu_height - mcu_lines_left of MCUs first to
// first + mcus - 1 into out0 (and the line after it into out1, for the
// two-line kinds).
void convert_line(int32_t first, int32_t mcus, uint8_t *out0, uint8_t *out1, decoder_state *st);
// Copies grey line y (the samples themselves) of the whole row into out.
void grey_line(uint8_t *out, decoder_state *st);

// Byte layer.  Past the end of the data the reader supplies the bytes of
// an endless run of EOI markers: 0xFF, 0xD9, 0xFF, ...
inline uint32_t get_char(decoder_state *st) {
  if (st->in_left > 0) {
    st->in_left--;
    return *st->in_cursor++;
  }
  uint32_t c = st->eof_toggle ? 0xD9 : 0xFF;
  st->eof_toggle ^= 1;
  return c;
}

inline uint32_t get_char_2(uint8_t *past_end, decoder_state *st) {
  *past_end = st->in_left <= 0;
  return get_char(st);
}

// Gives a byte back: it is stored in front of the cursor and read again.
inline void stuff_char(uint32_t c, decoder_state *st) {
  *--st->in_cursor = (uint8_t)c;
  st->in_left++;
}

// Next byte of entropy-coded data: a stuffed 0xFF 0x00 reads as 0xFF; a
// marker is left unread and reads as 0xFF for as long as it stays.
inline uint32_t get_octet(decoder_state *st) {
  uint8_t past_end;
  uint32_t c = get_char_2(&past_end, st);
  if (c != 0xFF || past_end) return c;
  uint32_t d = get_char_2(&past_end, st);
  if (past_end) {
    stuff_char(0xFF, st);
    return 0xFF;
  }
  if (d == 0) return 0xFF;
  stuff_char(d, st);
  stuff_char(0xFF, st);
  return 0xFF;
}

// get_octet for the bit window.  A byte that consumed no input (supplied
// past the end, or standing for a marker that stays unread) is padding,
// not data: it adds 8 to padding_bits.  The count stops above the 32 bits
// a window can hold, where it already says that padding was used.
inline uint32_t get_window_octet(decoder_state *st) {
  int32_t left = st->in_left;
  uint32_t c = get_octet(st);
  if (st->in_left == left && st->padding_bits <= 32) st->padding_bits += 8;
  return c;
}

inline uint32_t rol(uint32_t value, uint32_t count) {
  count &= 31;
  return (value << count) | (value >> ((32 - count) & 31));
}

// The next n (0-16) stream bits, first bit most significant.  The window
// keeps 16 look-ahead bits in its low half and reserve_bits (1-16) more at
// the top of its high half; two bytes enter the reserve at a time.
template <bool Entropy>
inline uint32_t get_bits_t(uint32_t n, decoder_state *st) {
  uint32_t window = st->bit_window;
  int32_t r = st->reserve_bits;
  uint32_t result = (window >> (16 - n)) & ((1u << n) - 1);
  if (r - (int32_t)n > 0) {
    st->bit_window = rol(window, n);
    st->reserve_bits = r - (int32_t)n;
    return result;
  }
  window = rol(window, (uint32_t)r);
  uint32_t b1 = Entropy ? get_window_octet(st) : get_char(st);
  uint32_t b2 = Entropy ? get_window_octet(st) : get_char(st);
  window = (window & 0xFFFF) | b1 << 24 | b2 << 16;
  st->bit_window = rol(window, n - (uint32_t)r);
  st->reserve_bits = r - (int32_t)n + 16;
  return result;
}

inline uint32_t get_bits(uint32_t n, int entropy, decoder_state *st) {
  return entropy ? get_bits_t<true>(n, st) : get_bits_t<false>(n, st);
}

// The next 8 stream bits, not consumed.
inline uint32_t peek_byte(const decoder_state *st) { return (st->bit_window >> 8) & 0xFF; }

// Limits a value to 0-255.
inline uint8_t clamp(int32_t v) {
  if ((uint32_t)v > 255) return v < 0 ? 0 : 255;
  return (uint8_t)v;
}

}  // namespace jpeg
