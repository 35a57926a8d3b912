// Pixel reconstruction: frame buffers, the integer inverse DCT, YCbCr to
// RGB by tables with nearest-neighbour chroma, and line delivery.
#include "jpeg_internal.h"

namespace jpeg {
namespace {

inline int32_t sra(uint32_t value, int shift) { return (int32_t)value >> shift; }

// Line buffers and sample rows start on multiples of 8, so whole words of
// them may be stored and copied.
typedef uint32_t __attribute__((may_alias)) word32;

// One 8-point Loeffler-Ligtenberg-Moschytz IDCT with constants scaled by
// 2^13 (FIX(x) = x * 8192 rounded).  Wrapping 32-bit arithmetic, as the
// processor's, for any coefficients a stream can produce.
struct idct_outputs {
  uint32_t v[8];
};

// On the target a multiplication is one instruction; the compiler would
// rather spell a constant product as shifts and adds, which takes several.
// The empty statement hides the constant's value from it.
inline uint32_t multiplier(uint32_t k) {
#if defined(__mips__)
  __asm__("" : "+r"(k));
#endif
  return k;
}


// `rounding` is added to every output; it is added once to the two sums
// that all eight outputs are built from (wrapping addition is associative).
inline idct_outputs idct_1d(uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                            uint32_t c5, uint32_t c6, uint32_t c7, uint32_t rounding) {
  // Even part.
  uint32_t a = ((c0 + c4) << 13) + rounding;
  uint32_t b = ((c0 - c4) << 13) + rounding;
  const uint32_t k4433 = multiplier(4433), k10703 = multiplier(10703), k10704 = multiplier(10704);
  uint32_t p = c2 * k10703 + c6 * k4433;  // FIX(0.541196100) + FIX(0.765366865), FIX(0.541196100)
  uint32_t q = c2 * k4433 - c6 * k10704;  // FIX(1.847759065) - FIX(0.541196100)
  uint32_t e0 = a + p, e3 = a - p, e1 = b + q, e2 = b - q;
  // Odd part.
  const uint32_t k9633 = multiplier(9633), k6436 = multiplier(6436), k6437 = multiplier(6437);
  const uint32_t k4927 = multiplier(4927), k7373 = multiplier(7373), k4926 = multiplier(4926);
  const uint32_t k4177 = multiplier(4177), k20995 = multiplier(20995), k4176 = multiplier(4176);
  uint32_t s15 = c1 + c5, s37 = c3 + c7;
  uint32_t u = s15 * k9633 - s37 * k6436;  // FIX(1.175875602), FIX(1.961570560) - FIX(1.175875602)
  uint32_t w = s37 * k9633 + s15 * k6437;  // FIX(1.175875602) - FIX(0.390180644)
  uint32_t o0 = u - c7 * k4927 - c1 * k7373;   // FIX(0.899976223) - FIX(0.298631336), FIX(0.899976223)
  uint32_t o3 = w + c1 * k4926 - c7 * k7373;   // FIX(1.501321110) - FIX(0.899976223)
  uint32_t o2 = u + c3 * k4177 - c5 * k20995;  // FIX(3.072711026) - FIX(2.562915447), FIX(2.562915447)
  uint32_t o1 = w - c5 * k4176 - c3 * k20995;  // FIX(2.562915447) - FIX(2.053119869)
  return {{e0 + o3, e1 + o2, e2 + o1, e3 + o0, e3 - o0, e2 - o1, e1 - o2, e0 - o3}};
}

void create_look_ups(decoder_state *st) {
  // Running 16.16 values of 1.402, 1.772, -0.71414 and -0.34414 times
  // (v - 127.5): the chroma zero point lies between 127 and 128.
  uint32_t r = 0xFF4DBE75u, b = 0xFF1E91D1u, rg = 5967255u, bg = 2908403u;
  for (int v = 0; v < 256; v++) {
    st->cr_to_r[v] = sra(r, 16);
    st->cb_to_b[v] = sra(b, 16);
    st->cr_to_g[v] = (int32_t)rg;
    st->cb_to_g[v] = (int32_t)bg;
    r += 91882u;
    b += 116130u;
    rg -= 46802u;
    bg -= 22554u;
  }
}

uint8_t *alloc_line(decoder_state *st) {
  // The 8 spare bytes let the start move up to a multiple of 8.
  uint8_t *raw = alloc((uint32_t)st->line_buffer_bytes + 8, st);
  uint8_t *line = (uint8_t *)(((uintptr_t)raw + 7) & ~(uintptr_t)7);
  for (int32_t i = 0; i < st->line_buffer_bytes; i++) line[i] = 0;
  return line;
}

// The four colour tables lie one after another in the state block, so a
// chroma value scaled once reaches two of them from one address, the
// other two at fixed offsets.
static_assert(offsetof(decoder_state, cb_to_b) == offsetof(decoder_state, cr_to_r) + 1024 &&
                  offsetof(decoder_state, cr_to_g) == offsetof(decoder_state, cr_to_r) + 2048 &&
                  offsetof(decoder_state, cb_to_g) == offsetof(decoder_state, cr_to_r) + 3072,
              "colour tables follow each other");
typedef int32_t __attribute__((may_alias)) table32;
struct colour_tables {
  const uint8_t *base;  // cr_to_r
};

// The tables' address in a register of its own: otherwise the compiler
// keeps the state block's address and spends an extra add on every
// lookup, the tables lying beyond the reach of an offset from it.
template <typename T>
inline T *own_register(T *p) {
#if defined(__mips__)
  __asm__("" : "+r"(p));
#endif
  return p;
}

inline colour_tables tables(const decoder_state *st) {
  return {own_register((const uint8_t *)st + offsetof(decoder_state, cr_to_r))};
}

// What one chroma pair adds to each channel of the pixels it serves.
struct chroma_terms {
  int32_t r, g, b;
};

inline chroma_terms chroma(int32_t cb, int32_t cr, const colour_tables &t) {
  const uint8_t *at_cr = t.base + 4 * cr;
  const uint8_t *at_cb = t.base + 4 * cb;
  int32_t cr_r = *(const table32 *)at_cr, cb_b = *(const table32 *)(at_cb + 1024);
  int32_t cr_g = *(const table32 *)(at_cr + 2048), cb_g = *(const table32 *)(at_cb + 3072);
  return {cr_r, (cb_g + cr_g) >> 16, cb_b};
}

inline uint32_t pack_clamped(int32_t r, int32_t g, int32_t b) {
  return (uint32_t)clamp(r) | (uint32_t)clamp(g) << 8 | (uint32_t)clamp(b) << 16;
}

// The same out of line, for the converters whose pixels share chroma and
// so reach it less often.
__attribute__((noinline)) uint32_t pack_clamped_call(int32_t r, int32_t g, int32_t b) {
  return pack_clamped(r, g, b);
}

// Two pixels that share a chroma pair, one range test for both: a value
// outside 0-255 sets a bit above 7.
inline void put_rgb_pair(word32 *out0, int32_t y0, word32 *out1, int32_t y1, chroma_terms c) {
  int32_t r0 = y0 + c.r, g0 = y0 + c.g, b0 = y0 + c.b;
  int32_t r1 = y1 + c.r, g1 = y1 + c.g, b1 = y1 + c.b;
  uint32_t word0 = (uint32_t)r0 | (uint32_t)g0 << 8 | (uint32_t)b0 << 16;
  uint32_t word1 = (uint32_t)r1 | (uint32_t)g1 << 8 | (uint32_t)b1 << 16;
  if (__builtin_expect((uint32_t)(r0 | g0 | b0 | r1 | g1 | b1) > 255, 0)) {
    word0 = pack_clamped_call(r0, g0, b0);
    word1 = pack_clamped_call(r1, g1, b1);
  }
  *out0 = word0;
  *out1 = word1;
}


// Pixels that share one chroma pair.  While every channel stays within
// 0-255 the word is y x 0x010101 plus the three offsets placed in their
// bytes, with no carry between them; that holds exactly for y in
// [lo, lo + span], lo and span worked out once for the pair (span < 0: no
// y fits).  Pixels outside take the clamping path.
template <int N>
inline void put_shared(word32 *const (&out)[N], const int32_t (&y)[N], chroma_terms c) {
  int32_t high = c.r > c.g ? c.r : c.g;
  if (c.b > high) high = c.b;
  int32_t low = c.r < c.g ? c.r : c.g;
  if (c.b < low) low = c.b;
  uint32_t lo = (uint32_t)-low;
  int32_t span = 255 - high + low;
  if (span < 0) {
    span = 0;
    lo = ~0u;  // y - lo = y + 1 > 0
  }
  uint32_t offsets = (uint32_t)c.r + ((uint32_t)c.g << 8) + ((uint32_t)c.b << 16);
  uint32_t word[N];
  bool outside = false;
  for (int i = 0; i < N; i++) {
    word[i] = (uint32_t)y[i] * 0x010101u + offsets;
    outside |= (uint32_t)y[i] - lo > (uint32_t)span;
  }
  if (__builtin_expect(outside, 0))
    for (int i = 0; i < N; i++) word[i] = pack_clamped_call(y[i] + c.r, y[i] + c.g, y[i] + c.b);
  for (int i = 0; i < N; i++) *out[i] = word[i];
}

// Byte 3 of a line's pixels is never given a value other than the 0 the
// line was cleared to, so a pixel is stored as one word: red, green, blue
// in bytes 0-2 (little-endian), 0 in byte 3.  One range test serves four
// pixels: a value outside 0-255 sets a bit above 7.
void H1V1Convert(int32_t y, decoder_state *st) {
  const colour_tables t = tables(st);
  const uint8_t *mcu = st->sample_row + y * 8;
  word32 *out = (word32 *)st->line0;
  for (int32_t m = st->frame_mcus_per_row; m > 0; m--, mcu += 192, out += 8) {
#pragma clang loop unroll(full)
    for (int32_t x = 0; x < 8; x += 4) {
      int32_t r[4], g[4], b[4];
      uint32_t any = 0;
      for (int i = 0; i < 4; i++) {
        chroma_terms c = chroma(mcu[64 + x + i], mcu[128 + x + i], t);
        int32_t l = mcu[x + i];
        r[i] = l + c.r, g[i] = l + c.g, b[i] = l + c.b;
        any |= (uint32_t)(r[i] | g[i] | b[i]);
      }
      if (__builtin_expect(any > 255, 0)) {
        for (int i = 0; i < 4; i++) out[x + i] = pack_clamped(r[i], g[i], b[i]);
      } else {
        for (int i = 0; i < 4; i++) out[x + i] = (uint32_t)r[i] | (uint32_t)g[i] << 8 | (uint32_t)b[i] << 16;
      }
    }
  }
}

// Each chroma sample serves two neighbouring pixels.
void H2V1Convert(int32_t y, decoder_state *st) {
  const colour_tables t = tables(st);
  const uint8_t *mcu = st->sample_row + y * 8;
  word32 *out = (word32 *)st->line0;
  for (int32_t m = st->frame_mcus_per_row; m > 0; m--, mcu += 256, out += 16) {
#pragma clang loop unroll_count(2)
    for (int32_t x = 0; x < 8; x++) {
      chroma_terms c = chroma(mcu[128 + x], mcu[192 + x], t);
      const uint8_t *luma = mcu + (x < 4 ? 2 * x : 64 + 2 * x - 8);
      put_rgb_pair(out + 2 * x, luma[0], out + 2 * x + 1, luma[1], c);
    }
  }
}

// Both lines share the chroma row.
void H1V2Convert(int32_t y, decoder_state *st) {
  const colour_tables t = tables(st);
  const uint8_t *luma = st->sample_row + (y < 8 ? y * 8 : 64 + (y - 8) * 8);
  const uint8_t *chroma_row = st->sample_row + 128 + (y / 2) * 8;
  word32 *out0 = (word32 *)st->line0;
  word32 *out1 = (word32 *)st->line1;
  for (int32_t m = st->frame_mcus_per_row; m > 0; m--, luma += 256, chroma_row += 256, out0 += 8, out1 += 8) {
#pragma clang loop unroll_count(2)
    for (int32_t x = 0; x < 8; x++) {
      chroma_terms c = chroma(chroma_row[x], chroma_row[64 + x], t);
      put_rgb_pair(out0 + x, luma[x], out1 + x, luma[8 + x], c);
    }
  }
}

// Each chroma sample serves a 2 x 2 square of pixels.
void H2V2Convert(int32_t y, decoder_state *st) {
  const colour_tables t = tables(st);
  const uint8_t *luma_row = st->sample_row + (y < 8 ? y * 8 : 128 + (y - 8) * 8);
  const uint8_t *chroma_row = st->sample_row + 256 + (y / 2) * 8;
  word32 *out0 = (word32 *)st->line0;
  word32 *out1 = (word32 *)st->line1;
  for (int32_t m = st->frame_mcus_per_row; m > 0; m--, luma_row += 384, chroma_row += 384, out0 += 16, out1 += 16) {
#pragma clang loop unroll(disable)
    for (int32_t x = 0; x < 8; x++) {
      chroma_terms c = chroma(chroma_row[x], chroma_row[64 + x], t);
      const uint8_t *luma = luma_row + (x < 4 ? 2 * x : 64 + 2 * x - 8);
      put_shared<4>({out0 + 2 * x, out0 + 2 * x + 1, out1 + 2 * x, out1 + 2 * x + 1},
                    {luma[0], luma[1], luma[8], luma[9]}, c);
    }
  }
}

void GrayConvert(int32_t y, decoder_state *st) {
  const uint8_t *block = st->sample_row + y * 8;
  uint8_t *out = st->line0;
  for (int32_t m = 0; m < st->frame_mcus_per_row; m++, block += 64, out += 8) {
    ((word32 *)out)[0] = ((const word32 *)block)[0];
    ((word32 *)out)[1] = ((const word32 *)block)[1];
  }
}

// Pass 1 over the rows of one block, from the stored coefficients into the
// 16-bit workspace: the results keep 2 more fraction bits (x4) than the
// input.  Only rows 0 to last_row can hold coefficients (the rest are 0);
// Narrow: only columns 0-3 can.  Terms known to be 0 are left out, which
// gives the same sums.  Returns 1 + the last row that held any coefficient.
template <bool Narrow>
int32_t idct_rows(const int16_t *in, int16_t *ws, int32_t last_row) {
  int32_t rows = 0;
  for (int row = 0; row <= last_row; row++) {
    const int16_t *c = in + row * 8;
    const word32 *w = (const word32 *)c;
    word32 *out = (word32 *)(ws + row * 8);
    uint32_t beyond_c1 = w[1] | (Narrow ? 0 : w[2] | w[3]);
    uint32_t ac = (w[0] >> 16) | beyond_c1;
    if (ac == 0) {
      // c1-c7 are 0: every entry is c0 x 4.
      uint32_t dc = (uint16_t)(c[0] * 4) * 0x10001u;
      out[0] = out[1] = out[2] = out[3] = dc;
      if (c[0] != 0) rows = row + 1;
      continue;
    }
    rows = row + 1;
    // Scale 2^13 of the constants less the 2 bits kept: >> 11, rounded;
    // the low 16 bits are kept.
    idct_outputs o = beyond_c1 == 0 ? idct_1d((uint32_t)c[0], (uint32_t)c[1], 0, 0, 0, 0, 0, 0, 1024)
                     : Narrow        ? idct_1d((uint32_t)c[0], (uint32_t)c[1], (uint32_t)c[2], (uint32_t)c[3], 0, 0, 0, 0, 1024)
                                     : idct_1d((uint32_t)c[0], (uint32_t)c[1], (uint32_t)c[2], (uint32_t)c[3],
                                               (uint32_t)c[4], (uint32_t)c[5], (uint32_t)c[6], (uint32_t)c[7], 1024);
    int16_t *r = ws + row * 8;
    for (int i = 0; i < 8; i++) r[i] = (int16_t)sra(o.v[i], 11);
  }
  return rows;
}

// Pass 2 over the columns of the workspace, where only rows 0 to Rows - 1
// can be non-zero, into the samples.
template <int Rows>
void idct_columns(const int16_t *ws, uint8_t *output) {
  for (int col = 0; col < 8; col++) {
    const int16_t *c = ws + col;
    int32_t ac = 0;
    for (int r = 1; r < Rows; r++) ac |= c[8 * r];
    if (ac == 0) {
      uint8_t v = clamp(((c[0] + 16) >> 5) + 128);
      for (int i = 0; i < 8; i++) output[i * 8 + col] = v;
      continue;
    }
    uint32_t k[8];
    for (int r = 0; r < 8; r++) k[r] = r < Rows ? (uint32_t)c[8 * r] : 0;
    // The 2^13 scale, the 2 bits of pass 1 and the 3 of the two 1/sqrt(8)
    // normalisations go: >> 18, rounded; then the level shift of 128,
    // added as 128 << 18 before the shift, which is the same as adding it
    // after: with 16-bit inputs no sum comes near 2^31 (the constants of
    // one output add up to at most 61214 in magnitude, and 61214 x 32768
    // + 131072 + (128 << 18) < 2^31), so none wraps either way.
    idct_outputs o = idct_1d(k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7], 131072 + (128u << 18));
    int32_t v[8];
    uint32_t any = 0;
    for (int i = 0; i < 8; i++) {
      v[i] = sra(o.v[i], 18);
      any |= (uint32_t)v[i];
    }
    // One test for the eight: a value outside 0-255 sets a bit above 7.
    if (__builtin_expect(any > 255, 0)) {
      for (int i = 0; i < 8; i++) output[i * 8 + col] = clamp(v[i]);
    } else {
      for (int i = 0; i < 8; i++) output[i * 8 + col] = (uint8_t)v[i];
    }
  }
}

// The two passes on one block's stored coefficients, which stay as they
// are (entropy decoding relies on every one at or above the extent being 0).
void idct_block(const int16_t *coefficients, uint8_t *output, int32_t last_row, int32_t last_col) {
  int16_t ws[64] __attribute__((aligned(8)));
  int32_t rows = last_col < 4 ? idct_rows<true>(coefficients, ws, last_row) : idct_rows<false>(coefficients, ws, last_row);
  // Pass 2 reads rows 0 to 1, 3 or 7; those beyond last_row were not
  // written by pass 1 and are 0.
  int32_t read = rows <= 2 ? 2 : rows <= 4 ? 4 : 8;
  for (int r = last_row + 1; r < read; r++) {
    word32 *w = (word32 *)(ws + r * 8);
    w[0] = w[1] = w[2] = w[3] = 0;
  }
  if (read == 2)
    idct_columns<2>(ws, output);
  else if (read == 4)
    idct_columns<4>(ws, output);
  else
    idct_columns<8>(ws, output);
}

}  // namespace

// Two passes over the 8 x 8 block, rows first.  Pass 1 writes a workspace
// of its own, so the coefficients are left as they are.
void idct(int16_t *coefficients, uint8_t *output) {
  int16_t copy[64] __attribute__((aligned(8)));
  for (int i = 0; i < 64; i++) copy[i] = coefficients[i];
  idct_block(copy, output, 7, 7);
}

void transform_row(decoder_state *st) {
  // For a block of extent e: the last row and column that its zig-zag
  // positions below e reach.  Rows and columns beyond hold zeros.
  uint8_t last_row[65], last_col[65];
  last_row[0] = last_col[0] = 0;
  for (int e = 1; e <= 64; e++) {
    int32_t p = st->zigzag_order[e - 1];
    last_row[e] = (uint8_t)(p / 8 > last_row[e - 1] ? p / 8 : last_row[e - 1]);
    last_col[e] = (uint8_t)(p % 8 > last_col[e - 1] ? p % 8 : last_col[e - 1]);
  }
  uint8_t *samples = st->sample_row;
  for (int32_t n = 0; n < st->row_blocks; n++, samples += 64) {
    const int16_t *stored = st->coeff_block[n];
    int32_t extent = st->coeff_extent[n];
    if (extent <= 1) {
      // Only the DC term: both passes take their short paths.
      uint8_t v = clamp((((int16_t)(stored[0] * 4) + 16) >> 5) + 128);
      uint32_t word = v * 0x01010101u;
      for (int i = 0; i < 16; i++) ((word32 *)samples)[i] = word;
      continue;
    }
    idct_block(stored, samples, last_row[extent], last_col[extent]);
  }
}

void convert_line(decoder_state *st) {
  int32_t y = st->mcu_height - st->mcu_lines_left;
  switch (st->conversion_kind) {
    case 0: H1V1Convert(y, st); break;
    case 1: H1V2Convert(y, st); break;
    case 2: H2V1Convert(y, st); break;
    case 3: H2V2Convert(y, st); break;
    default: GrayConvert(y, st); break;
  }
}

__attribute__((minsize)) bool init_frame(decoder_state *st) {
  int32_t count = st->frame_component_count;
  if (count != 1 && count != 3) return terminate(JPEG_UNSUPPORTED_COLORSPACE, st);
  if (count == 1) {
    // Any factors serve a grey frame, but 0 would divide by zero when the
    // block layout is worked out.
    if (st->component_h[0] == 0 || st->component_v[0] == 0) return terminate(JPEG_UNSUPPORTED_SAMP_FACTORS, st);
    st->conversion_kind = 4;
    st->frame_blocks_per_mcu = 1;
    st->mcu_width = 8;
    st->mcu_height = 8;
  } else {
    for (int c = 1; c < 3; c++)
      if (st->component_h[c] != 1 || st->component_v[c] != 1) return terminate(JPEG_UNSUPPORTED_SAMP_FACTORS, st);
    int32_t h = st->component_h[0], v = st->component_v[0];
    // Only 1x1, 1x2, 2x1 and 2x2 luma have a converter.
    if (h < 1 || h > 2 || v < 1 || v > 2) return terminate(JPEG_UNSUPPORTED_SAMP_FACTORS, st);
    st->mcu_width = 4 << h;
    st->mcu_height = 4 << v;
    st->frame_blocks_per_mcu = h + v + 1 == 5 ? 6 : h + v + 1;
    st->conversion_kind = 2 * (h - 1) + (v - 1);
  }
  st->frame_mcus_per_row = (st->image_width + st->mcu_width - 1) / st->mcu_width;
  st->bytes_per_pixel = st->conversion_kind == 4 ? 1 : 4;
  st->line_buffer_bytes = ((st->image_width + 15) & ~15) * st->bytes_per_pixel;
  st->line_bytes = st->image_width * st->bytes_per_pixel;
  st->line0 = alloc_line(st);
  st->line1 = alloc_line(st);
  st->row_blocks = st->frame_mcus_per_row * st->frame_blocks_per_mcu;
  if (st->row_blocks > JPEG_MAX_ROW_BLOCKS) return terminate(JPEG_ROW_TOO_WIDE, st);
  uint8_t *raw = alloc((uint32_t)st->row_blocks * 128 + 8, st);
  int16_t *coefficients = (int16_t *)(((uintptr_t)raw + 7) & ~(uintptr_t)7);
  for (int32_t n = 0; n < st->row_blocks; n++) {
    st->coeff_block[n] = coefficients + 64 * n;
    st->coeff_extent[n] = 64;
  }
  raw = alloc((uint32_t)st->row_blocks * 64 + 8, st);
  st->sample_row = (uint8_t *)(((uintptr_t)raw + 7) & ~(uintptr_t)7);
  st->lines_left = st->image_height;
  st->mcu_lines_left = 0;
  create_look_ups(st);
  return true;
}

}  // namespace jpeg

extern "C" int32_t begin(decoder_state *st) {
  if (st->ready) return 0;
  if (st->error_code != 0) return -1;
  int32_t found;
  if (!jpeg::init_frame(st) || !jpeg::init_scan(&found, st)) return -1;
  if (!found) {
    (void)jpeg::terminate(JPEG_UNEXPECTED_MARKER, st);
    return -1;
  }
  st->ready = 1;
  return 0;
}

extern "C" int32_t decode(uint8_t **line, int32_t *length, decoder_state *st) {
  if (st->error_code != 0 || !st->ready) return -1;
  if (st->lines_left == 0) return 1;
  if (st->mcu_lines_left == 0) {
    if (!jpeg::decode_next_row(st)) return -1;
    if (st->lines_left <= st->mcu_height && !jpeg::find_eoi(st)) return -1;
    jpeg::transform_row(st);
    st->mcu_lines_left = st->mcu_height;
  }
  int32_t kind = st->conversion_kind;
  if ((kind == 3 || kind == 1) && (st->mcu_lines_left & 1)) {
    *line = st->line1;
  } else {
    jpeg::convert_line(st);
    *line = st->line0;
  }
  *length = st->line_bytes;
  st->mcu_lines_left--;
  st->lines_left--;
  return 0;
}
