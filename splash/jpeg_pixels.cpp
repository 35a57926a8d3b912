// Pixel reconstruction: frame buffers, the integer inverse DCT, YCbCr to
// RGB by tables with nearest-neighbour chroma, and line delivery.
#include "jpeg_internal.h"

namespace jpeg {
namespace {

inline int32_t sra(uint32_t value, int shift) { return (int32_t)value >> shift; }

// One 8-point Loeffler-Ligtenberg-Moschytz IDCT with constants scaled by
// 2^13 (FIX(x) = x * 8192 rounded).  Wrapping 32-bit arithmetic, as the
// processor's, for any coefficients a stream can produce.
struct idct_outputs {
  uint32_t v[8];
};

// On the target, a value the compiler must take as it is: an empty
// statement that might have changed it hides what it knows.
template <typename T>
inline T opaque(T value) {
#if defined(__mips__)
  __asm__("" : "+r"(value));
#endif
  return value;
}

// On the target a multiplication is one instruction; the compiler would
// rather spell a constant product as shifts and adds, which takes several.
inline uint32_t multiplier(uint32_t k) { return opaque(k); }

// The full transform's constants, made once per pass.
struct idct_full_constants {
  uint32_t k4433, k10703, k10704, k9633, k6436, k6437, k4927, k7373, k4926, k4177, k20995, k4176;
};

inline idct_full_constants make_idct_full_constants() {
  return {multiplier(4433), multiplier(10703), multiplier(10704), multiplier(9633),
          multiplier(6436), multiplier(6437),  multiplier(4927),  multiplier(7373),
          multiplier(4926), multiplier(4177),  multiplier(20995), multiplier(4176)};
}

// `rounding` is added to every output; it is added once to the two sums
// that all eight outputs are built from (wrapping addition is associative).
inline idct_outputs idct_1d(uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                            uint32_t c5, uint32_t c6, uint32_t c7, uint32_t rounding, const idct_full_constants &k) {
  // Even part.
  uint32_t a = ((c0 + c4) << 13) + rounding;
  uint32_t b = ((c0 - c4) << 13) + rounding;
  const uint32_t k4433 = k.k4433, k10703 = k.k10703, k10704 = k.k10704;
  uint32_t p = c2 * k10703 + c6 * k4433;  // FIX(0.541196100) + FIX(0.765366865), FIX(0.541196100)
  uint32_t q = c2 * k4433 - c6 * k10704;  // FIX(1.847759065) - FIX(0.541196100)
  uint32_t e0 = a + p, e3 = a - p, e1 = b + q, e2 = b - q;
  // Odd part.
  const uint32_t k9633 = k.k9633, k6436 = k.k6436, k6437 = k.k6437;
  const uint32_t k4927 = k.k4927, k7373 = k.k7373, k4926 = k.k4926;
  const uint32_t k4177 = k.k4177, k20995 = k.k20995, k4176 = k.k4176;
  uint32_t s15 = c1 + c5, s37 = c3 + c7;
  uint32_t u = s15 * k9633 - s37 * k6436;  // FIX(1.175875602), FIX(1.961570560) - FIX(1.175875602)
  uint32_t w = s37 * k9633 + s15 * k6437;  // FIX(1.175875602) - FIX(0.390180644)
  uint32_t o0 = u - c7 * k4927 - c1 * k7373;   // FIX(0.899976223) - FIX(0.298631336), FIX(0.899976223)
  uint32_t o3 = w + c1 * k4926 - c7 * k7373;   // FIX(1.501321110) - FIX(0.899976223)
  uint32_t o2 = u + c3 * k4177 - c5 * k20995;  // FIX(3.072711026) - FIX(2.562915447), FIX(2.562915447)
  uint32_t o1 = w - c5 * k4176 - c3 * k20995;  // FIX(2.562915447) - FIX(2.053119869)
  return {{e0 + o3, e1 + o2, e2 + o1, e3 + o0, e3 - o0, e2 - o1, e1 - o2, e0 - o3}};
}

// The same with c4 to c7 zero, the constants of each output gathered
// (modular arithmetic: the sums are the same): 10 products instead of 12
// and fewer additions.  The constants come in registers, made once per
// pass rather than once per row or column.
struct idct_constants {
  uint32_t k10703, k4433, k2260, k6436, k11363, k9633, k2259, k6437, k11362;
};

inline idct_constants make_idct_constants() {
  return {multiplier(10703), multiplier(4433),  multiplier(2260),  // 9633 - 7373
          multiplier(6436),  multiplier(11363),                    // 6437 + 4926
          multiplier(9633),  multiplier(2259),                     // 6436 - 4177
          multiplier(6437),  multiplier(11362)};                   // 20995 - 9633
}

inline idct_outputs idct_1d_4(uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t rounding,
                              const idct_constants &k) {
  uint32_t a = (c0 << 13) + rounding;
  uint32_t p = c2 * k.k10703, q = c2 * k.k4433;
  uint32_t e0 = a + p, e3 = a - p, e1 = a + q, e2 = a - q;
  uint32_t o0 = c1 * k.k2260 - c3 * k.k6436;
  uint32_t o3 = c1 * k.k11363 + c3 * k.k9633;
  uint32_t o2 = c1 * k.k9633 - c3 * k.k2259;
  uint32_t o1 = c1 * k.k6437 - c3 * k.k11362;
  return {{e0 + o3, e1 + o2, e2 + o1, e3 + o0, e3 - o0, e2 - o1, e1 - o2, e0 - o3}};
}

// And with c2 to c7 zero.
inline idct_outputs idct_1d_2(uint32_t c0, uint32_t c1, uint32_t rounding, const idct_constants &k) {
  uint32_t a = (c0 << 13) + rounding;
  uint32_t o0 = c1 * k.k2260, o3 = c1 * k.k11363, o2 = c1 * k.k9633, o1 = c1 * k.k6437;
  return {{a + o3, a + o2, a + o1, a + o0, a - o0, a - o1, a - o2, a - o3}};
}

constexpr int32_t kClampEntries = 768, kClampSection = 4 * kClampEntries;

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
  word32 *section = (word32 *)(st->clamp_zero - 4 * 256);
  for (int32_t i = 0; i < kClampEntries; i++) {
    uint32_t v = clamp(i - 256);
    section[i] = v;
    section[i + kClampEntries] = v << 8;
    section[i + 2 * kClampEntries] = v << 16;
  }
}

uint8_t *alloc_line(decoder_state *st) {
  // The 8 spare bytes let the start move up to a multiple of 8.
  uint8_t *raw = alloc((uint32_t)st->line_buffer_bytes + 8, st);
  uint8_t *line = (uint8_t *)(((uintptr_t)raw + 7) & ~(uintptr_t)7);
  // A multiple of 16 bytes, cleared as words.
  for (int32_t i = 0; i < st->line_buffer_bytes; i += 4) *(word32 *)(line + i) = 0;
  return line;
}

// Colour conversion by word tables, with no range test in the loops.
//
// clamp_zero points at entry v = 0 of three sections of 768 words, for v
// from -256 to 511 (the widest luma plus chroma term is -227 to 482):
// clamp(v) at byte offset 4v, clamp(v) << 8 at 3072 + 4v, clamp(v) << 16
// at 6144 + 4v.  A pixel with luma y is the OR of three loads at 4y past
// a place for its chroma: the byte-0 channel's (in section 0), green's
// (section 1) and the byte-2 channel's (section 2).
//
// chroma_offsets gives, per chroma sample, 256 pairs for Cb, then 256 for
// Cr.  Each pair is the channel's place (clamp_zero plus 4 x the channel's
// table entry, plus the offset of its section: blue is byte 0 of the
// 0x00RRGGBB word format, red byte 0 of the R, G, B, 0 format), and 4 x
// the component's green table entry, a 16.16 value: the two components'
// shares of green, added and shifted down, then cleared in the low two
// bits, are 4 x the green term of the colour conversion ((4a + 4b) >> 16
// with the low bits cleared is 4 ((a + b) >> 16)).  The places as
// addresses spare the converters an addition per channel and chroma
// sample.
void make_chroma_offsets(decoder_state *st) {
  const bool words = st->word_pixels != 0;
  const int32_t blue = words ? 0 : 2 * kClampSection, red = 2 * kClampSection - blue;
  intptr_t *o = st->chroma_offsets;
  for (int c = 0; c < 256; c++, o += 2) {
    o[0] = (intptr_t)(st->clamp_zero + 4 * st->cb_to_b[c] + blue);
    o[1] = (int32_t)(4u * (uint32_t)st->cb_to_g[c]);
    o[512] = (intptr_t)(st->clamp_zero + 4 * st->cr_to_r[c] + red);
    o[513] = (int32_t)(4u * (uint32_t)st->cr_to_g[c]);
  }
  st->offsets_format = words;
}

// What a converter reads and writes: MCUs `first` to `first + mcus - 1` of
// the sample row, on the line's row y of the MCU row; out1 takes the
// second line of the two-line kinds.
struct conversion {
  const uint8_t *mcu;  // the first MCU's samples
  int32_t mcus;
  uint32_t *out0, *out1;
  int32_t cb;                    // offset of the Cb block in an MCU; Cr's follows it
  const intptr_t *offsets;       // chroma_offsets
  const uint8_t *green_zero;     // clamp_zero + the green section's offset
  const int32_t *extents;        // coeff_extent of the first MCU's blocks
};

// The three channels' places in the clamping tables for luma 0, of one
// chroma pair.
struct chroma_places {
  const uint8_t *c0, *g, *c2;
};

// p points at the Cb sample; the Cr sample lies 64 bytes after it.
inline chroma_places chroma(const uint8_t *p, const conversion &cv) {
  const intptr_t *a = cv.offsets + 2 * p[0], *b = cv.offsets + 512 + 2 * p[64];
  return {(const uint8_t *)a[0], cv.green_zero + (((int32_t)a[1] + (int32_t)b[1]) >> 16 & -4), (const uint8_t *)b[0]};
}

inline uint32_t pixel(uint32_t y, chroma_places p) {
  return *(const word32 *)(p.c0 + 4 * y) | *(const word32 *)(p.g + 4 * y) | *(const word32 *)(p.c2 + 4 * y);
}

// One chroma pair per pixel.  An MCU whose two chroma blocks held only
// their DC terms (extent 1) has one chroma pair for all its samples: its
// places are looked up once.
void H1V1Convert(int32_t y, const conversion &cv) {
  const uint8_t *luma = cv.mcu + y * 8;  // its Cb sample 64 bytes on (cv.cb)
  const int32_t *extent = cv.extents;
  uint32_t *out = cv.out0;
  for (const uint32_t *const end = out + 8 * cv.mcus; out != end; luma += 192, out += 8, extent += 3) {
    out = opaque(out);  // the loop's end test stays on it, not on a count of its own
    if ((extent[1] | extent[2]) <= 1) {
      chroma_places c = chroma(luma + 64, cv);
#pragma clang loop unroll(full)
      for (int32_t x = 0; x < 8; x++) out[x] = pixel(luma[x], c);
      continue;
    }
#pragma clang loop unroll(full)
    for (int32_t x = 0; x < 8; x++) out[x] = pixel(luma[x], chroma(luma + 64 + x, cv));
  }
}

// Each chroma sample serves two neighbouring pixels.
void H2V1Convert(int32_t y, const conversion &cv) {
  const uint8_t *luma = cv.mcu + y * 8;
  const uint8_t *p0 = luma + cv.cb;
  uint32_t *out = cv.out0;
  for (int32_t m = cv.mcus; m > 0; m--, luma += 256, p0 += 256, out += 16) {
    // Not unrolled: the image's code room went to the layouts with targets.
#pragma clang loop unroll(disable)
    for (int32_t x = 0; x < 8; x++) {
      const uint8_t *l = luma + (x < 4 ? 2 * x : 64 + 2 * x - 8);
      chroma_places c = chroma(p0 + x, cv);
      out[2 * x] = pixel(l[0], c);
      out[2 * x + 1] = pixel(l[1], c);
    }
  }
}

// Both lines share the chroma row.
void H1V2Convert(int32_t y, const conversion &cv) {
  const uint8_t *luma = cv.mcu + (y < 8 ? y * 8 : 64 + (y - 8) * 8);
  const uint8_t *p0 = cv.mcu + cv.cb + (y / 2) * 8;
  uint32_t *out0 = cv.out0, *out1 = cv.out1;
  for (int32_t m = cv.mcus; m > 0; m--, luma += 256, p0 += 256, out0 += 8, out1 += 8) {
    // Not unrolled, as H2V1Convert.
#pragma clang loop unroll(disable)
    for (int32_t x = 0; x < 8; x++) {
      chroma_places c = chroma(p0 + x, cv);
      out0[x] = pixel(luma[x], c);
      out1[x] = pixel(luma[8 + x], c);
    }
  }
}

// Each chroma sample serves a 2 x 2 square of pixels.
void H2V2Convert(int32_t y, const conversion &cv) {
  const uint8_t *luma_row = cv.mcu + (y < 8 ? y * 8 : 128 + (y - 8) * 8);
  const uint8_t *p0 = cv.mcu + cv.cb + (y / 2) * 8;
  uint32_t *out0 = cv.out0, *out1 = cv.out1;
  // Half an MCU at a time: the left luma blocks, then the right ones.  The
  // steps to the next half alternate, from the left to the right (luma
  // 64, chroma 4) and from the right to the next MCU's left (384 - 64,
  // 384 - 4): flipped by one exclusive or.
  const uint8_t *l = luma_row;
  int32_t luma_step = 64, chroma_step = 4;
  for (const uint32_t *end = out0 + 16 * cv.mcus; out0 != end; out0 += 8, out1 += 8) {
#pragma clang loop unroll(full)
    for (int32_t x = 0; x < 4; x++) {
      chroma_places c = chroma(p0 + x, cv);
      out0[2 * x] = pixel(l[2 * x], c);
      out0[2 * x + 1] = pixel(l[2 * x + 1], c);
      out1[2 * x] = pixel(l[2 * x + 8], c);
      out1[2 * x + 1] = pixel(l[2 * x + 9], c);
    }
    l += luma_step;
    p0 += chroma_step;
    luma_step ^= 64 ^ (384 - 64);
    chroma_step ^= 4 ^ (384 - 4);
  }
}

// Red, green and blue samples, coded without a colour transform: copied,
// with the same nearest-neighbour sampling as the chroma of YCbCr (green
// and blue in the place of Cb and Cr).
void RGBConvert(int32_t y, const conversion &cv, bool words, decoder_state *st) {
  const int32_t h = st->mcu_width / 8, v = st->mcu_height / 8;
  const int32_t red = words ? 16 : 0;  // red's shift: byte 2 of 0x00RRGGBB, else byte 0
  for (int32_t line = 0; line < v; line++) {
    uint32_t *out = line ? cv.out1 : cv.out0;
    const int32_t r = y + line;
    const uint8_t *mcu = cv.mcu;
    for (int32_t m = 0; m < cv.mcus; m++, mcu += 64 * st->frame_blocks_per_mcu)
      for (int32_t x = 0; x < st->mcu_width; x++) {
        const uint8_t *gb = mcu + h * v * 64 + (r >> (v - 1)) * 8 + (x >> (h - 1));
        uint32_t r_sample = mcu[((r >> 3) * h + (x >> 3)) * 64 + (r & 7) * 8 + (x & 7)];
        *out++ = r_sample << red | (uint32_t)gb[0] << 8 | (uint32_t)gb[64] << (16 - red);
      }
  }
}

// Pass 1 over the rows of one block, from the stored coefficients into the
// 16-bit workspace: the results keep 2 more fraction bits (x4) than the
// input.  Only rows 0 to last_row can hold coefficients (the rest are 0);
// each of them is cleared once read, so that the block is all 0 again.
// Each row takes the shortest transform its zero terms allow, which gives
// the same sums.  Returns 1 + the last row that held any coefficient.
inline int32_t idct_rows(int16_t *in, int16_t *ws, int32_t last_row, const idct_constants &k,
                         const idct_full_constants &kf) {
  word32 *const first = (word32 *)in;
  word32 *past_data = first;  // past the last row that held anything
  word32 *out = (word32 *)ws;
  for (word32 *w = first, *const end = first + 4 * (last_row + 1); w != end; w += 4, out += 4) {
    const int16_t *c = (const int16_t *)w;
    uint32_t beyond_c3 = w[2] | w[3];
    uint32_t beyond_c1 = w[1] | beyond_c3;
    if (((w[0] >> 16) | beyond_c1) == 0) {
      // c1-c7 are 0: every entry is c0 x 4.
      uint32_t dc = (uint16_t)(c[0] * 4) * 0x10001u;
      out[0] = out[1] = out[2] = out[3] = dc;
      if (c[0] != 0) past_data = w + 4;
      w[0] = 0;
      continue;
    }
    past_data = w + 4;
    // Scale 2^13 of the constants less the 2 bits kept: >> 11, rounded;
    // the low 16 bits are kept.
    idct_outputs o = beyond_c1 == 0 ? idct_1d_2((uint32_t)c[0], (uint32_t)c[1], 1024, k)
                     : beyond_c3 == 0 ? idct_1d_4((uint32_t)c[0], (uint32_t)c[1], (uint32_t)c[2], (uint32_t)c[3], 1024, k)
                                      : idct_1d((uint32_t)c[0], (uint32_t)c[1], (uint32_t)c[2], (uint32_t)c[3],
                                                (uint32_t)c[4], (uint32_t)c[5], (uint32_t)c[6], (uint32_t)c[7], 1024, kf);
    w[0] = w[1] = w[2] = w[3] = 0;
    int16_t *r = (int16_t *)out;
    for (int i = 0; i < 8; i++) r[i] = (int16_t)sra(o.v[i], 11);
  }
  return (int32_t)(past_data - first) / 4;
}

// Pass 2 over the columns of the workspace when only row 0 can be
// non-zero: every column takes the short path ((c0 x 2^13 + 2^17) >> 18
// is (c0 + 16) >> 5), and every output row is the same eight samples,
// made once as two words and stored eight times (output starts on a
// multiple of 4).
void idct_one_row(const int16_t *ws, uint8_t *output) {
  uint32_t half[2] = {0, 0};
  for (int col = 0; col < 8; col++) half[col >> 2] |= (uint32_t)clamp(((ws[col] + 16) >> 5) + 128) << 8 * (col & 3);
  for (int i = 0; i < 8; i++) {
    ((word32 *)output)[2 * i] = half[0];
    ((word32 *)output)[2 * i + 1] = half[1];
  }
}

// Pass 2 over the columns of the workspace, where only rows 0 to Rows - 1
// (2 to 8) can be non-zero, into the samples.  A row that holds anything
// after pass 1 holds it in nearly every column, so no column is tested:
// the full sums give what the short path would for one that happens to be
// zero below row 0 (c0 << 13 everywhere).
template <int Rows>
inline void idct_columns(const int16_t *ws, uint8_t *output, const idct_constants &k, const idct_full_constants &kf) {
  for (const int16_t *c = ws, *const end = ws + 8; c != end; c++, output++) {
    // The loop keeps its two pointers, rather than the count from -8 that
    // the compiler would add to every address.
    c = opaque(c);
    output = opaque(output);
    const uint32_t rounding = 131072 + (128u << 18);
    // The 2^13 scale, the 2 bits of pass 1 and the 3 of the two 1/sqrt(8)
    // normalisations go: >> 18, rounded; then the level shift of 128,
    // added as 128 << 18 before the shift, which is the same as adding it
    // after: with 16-bit inputs no sum comes near 2^31 (the constants of
    // one output add up to at most 61214 in magnitude, and 61214 x 32768
    // + 131072 + (128 << 18) < 2^31), so none wraps either way.
    idct_outputs o = Rows == 2 ? idct_1d_2((uint32_t)c[0], (uint32_t)c[8], rounding, k)
                     : Rows == 3 ? idct_1d_4((uint32_t)c[0], (uint32_t)c[8], (uint32_t)c[16], 0, rounding, k)
                     : Rows == 4 ? idct_1d_4((uint32_t)c[0], (uint32_t)c[8], (uint32_t)c[16], (uint32_t)c[24], rounding, k)
                     : Rows == 6 ? idct_1d((uint32_t)c[0], (uint32_t)c[8], (uint32_t)c[16], (uint32_t)c[24], (uint32_t)c[32],
                                           (uint32_t)c[40], 0, 0, rounding, kf)
                                 : idct_1d((uint32_t)c[0], (uint32_t)c[8], (uint32_t)c[16], (uint32_t)c[24], (uint32_t)c[32],
                                           (uint32_t)c[40], (uint32_t)c[48], (uint32_t)c[56], rounding, kf);
    int32_t v[8];
    uint32_t any = 0;
    for (int i = 0; i < 8; i++) {
      v[i] = sra(o.v[i], 18);
      any |= (uint32_t)v[i];
    }
    // One test for the eight: a value outside 0-255 sets a bit above 7.
    if (__builtin_expect(any > 255, 0)) {
      for (int i = 0; i < 8; i++) output[i * 8] = clamp(v[i]);
    } else {
      for (int i = 0; i < 8; i++) output[i * 8] = (uint8_t)v[i];
    }
  }
}

// Clears workspace rows from to end - 1.
inline void clear_rows(int16_t *ws, int32_t from, int32_t end) {
  for (int32_t r = from; r < end; r++) {
    word32 *w = (word32 *)(ws + r * 8);
    w[0] = w[1] = w[2] = w[3] = 0;
  }
}

// The two passes on each of `count` blocks' stored coefficients, into
// consecutive 64-byte sample blocks.  The coefficients are cleared as they
// are read (only the rows below the extent can hold any), which leaves
// every block all 0 for entropy decoding.  The constants are made once for
// all the blocks, and the registers are saved once.
void idct_blocks(int16_t *const *blocks, const int32_t *extents, const uint8_t *extent_last_row, uint8_t *samples,
                 int32_t count) {
  const idct_constants k = make_idct_constants();
  const idct_full_constants kf = make_idct_full_constants();
  int16_t ws[64] __attribute__((aligned(8)));
  for (uint8_t *const end = samples + 64 * count; samples != end; blocks++, extents++, samples += 64) {
    int16_t *stored = *blocks;
    int32_t extent = *extents;
    if (extent <= 1) {
      // Only the DC term: both passes take their short paths.
      uint8_t v = clamp((((int16_t)(stored[0] * 4) + 16) >> 5) + 128);
      stored[0] = 0;
      uint32_t word = v * 0x01010101u;
      for (int i = 0; i < 16; i++) ((word32 *)samples)[i] = word;
      continue;
    }
    int32_t last_row = extent_last_row[extent];
    int32_t rows = idct_rows(stored, ws, last_row, k, kf);
    // Pass 2 reads rows 0 to rows - 1, or to 5 or 7 on its two longest
    // paths; those beyond last_row were not written by pass 1 and are 0.
    switch (rows) {
      case 0:
      case 1: idct_one_row(ws, samples); break;
      case 2: idct_columns<2>(ws, samples, k, kf); break;
      case 3: idct_columns<3>(ws, samples, k, kf); break;
      case 4: idct_columns<4>(ws, samples, k, kf); break;
      case 5:
      case 6:
        clear_rows(ws, last_row + 1, 6);
        idct_columns<6>(ws, samples, k, kf);
        break;
      default:
        clear_rows(ws, last_row + 1, 8);
        idct_columns<8>(ws, samples, k, kf);
    }
  }
}

}  // namespace

// Two passes over the 8 x 8 block, rows first.  Pass 1 writes a workspace
// of its own, so the coefficients are left as they are.  The samples are
// made in a buffer of its own too, which starts on a multiple of 8.
void idct(int16_t *coefficients, uint8_t *output) {
  int16_t copy[64] __attribute__((aligned(8)));
  uint8_t samples[64] __attribute__((aligned(8)));
  for (int i = 0; i < 64; i++) copy[i] = coefficients[i];
  // Extent 2 with every row taken as holding coefficients (last row 7).
  static const uint8_t all_rows[3] = {7, 7, 7};
  int16_t *const block = copy;
  const int32_t extent = 2;
  idct_blocks(&block, &extent, all_rows, samples, 1);
  for (int i = 0; i < 64; i++) output[i] = samples[i];
}

void transform_row(decoder_state *st) {
  idct_blocks(st->coeff_block, st->coeff_extent, st->extent_last_row, st->sample_row, st->row_blocks);
}

void convert_line(int32_t first, int32_t mcus, uint8_t *out0, uint8_t *out1, decoder_state *st) {
  int32_t y = st->mcu_height - st->mcu_lines_left;
  const bool words = st->word_pixels != 0;
  if (st->offsets_format != st->word_pixels) make_chroma_offsets(st);
  // Cb and Cr follow the luma blocks of an MCU.
  int32_t cb = (st->frame_blocks_per_mcu - 2) * 64;
  conversion cv{st->sample_row + first * st->frame_blocks_per_mcu * 64,
                mcus,
                (uint32_t *)out0,
                (uint32_t *)out1,
                cb,
                st->chroma_offsets,
                st->clamp_zero + kClampSection,
                st->coeff_extent + first * st->frame_blocks_per_mcu};
  if (st->rgb_samples) {
    RGBConvert(y, cv, words, st);
    return;
  }
  switch (st->conversion_kind) {
    case 0: H1V1Convert(y, cv); break;
    case 1: H1V2Convert(y, cv); break;
    case 2: H2V1Convert(y, cv); break;
    default: H2V2Convert(y, cv); break;
  }
}

void grey_line(uint8_t *out, decoder_state *st) {
  const uint8_t *block = st->sample_row + (st->mcu_height - st->mcu_lines_left) * 8;
  word32 *o = (word32 *)out;
  for (int32_t m = st->frame_mcus_per_row; m > 0; m--, block += 64, o += 2) {
    o[0] = ((const word32 *)block)[0];
    o[1] = ((const word32 *)block)[1];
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
  // All 0, as the transform leaves them after each row.
  for (int32_t n = 0; n < st->row_blocks; n++) {
    st->coeff_block[n] = coefficients + 64 * n;
    st->coeff_extent[n] = 64;
    for (int i = 0; i < 32; i++) ((word32 *)st->coeff_block[n])[i] = 0;
  }
  raw = alloc((uint32_t)st->row_blocks * 64 + 8, st);
  st->sample_row = (uint8_t *)(((uintptr_t)raw + 7) & ~(uintptr_t)7);
  st->clamp_zero = alloc_aligned(3 * kClampSection, 4, st) + 4 * 256;
  st->chroma_offsets = (intptr_t *)alloc_aligned(1024 * sizeof(intptr_t), sizeof(intptr_t), st);
  st->offsets_format = -1;
  st->lines_left = st->image_height;
  st->mcu_lines_left = 0;
  create_look_ups(st);
  return true;
}

// How a three-component frame is coded, decided as libjpeg decides it:
// JFIF means YCbCr; else an Adobe segment's transform does (0 RGB, any
// other YCbCr); else the component identifiers 'R', 'G', 'B' mean RGB.
__attribute__((minsize)) bool rgb_coded(const decoder_state *st) {
  if (st->frame_component_count != 3 || st->jfif_seen) return false;
  if (st->adobe_transform >= 0) return st->adobe_transform == 0;
  return st->component_id[0] == 'R' && st->component_id[1] == 'G' && st->component_id[2] == 'B';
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
  st->rgb_samples = jpeg::rgb_coded(st);
  st->ready = 1;
  return 0;
}

namespace {

// Steps 1 to 3 of decode: -1 or 1 as decode returns them, or 0 with the
// MCU row of the next line made.
__attribute__((noinline)) int32_t prepare_line(decoder_state *st) {
  if (st->error_code != 0 || !st->ready) return -1;
  if (st->lines_left == 0) return 1;
  if (st->mcu_lines_left == 0) {
    if (!jpeg::decode_next_row(st)) return -1;
    if (st->lines_left <= st->mcu_height && !jpeg::find_eoi(st)) return -1;
    jpeg::transform_row(st);
    st->mcu_lines_left = st->mcu_height;
  }
  return 0;
}

// Copies of line parts: the ends of lines past the last whole MCU, and a
// second line asked for elsewhere than where it was made; short or rare.
__attribute__((noinline)) void copy_words(uint32_t *to, const uint32_t *from, int32_t count) {
  for (; count > 0; count--) *to++ = *from++;
}

// The second line of a two-line conversion, made by the call before.
bool made_before(const decoder_state *st) {
  return (st->conversion_kind == 3 || st->conversion_kind == 1) && (st->mcu_lines_left & 1);
}

void line_done(decoder_state *st) {
  st->mcu_lines_left--;
  st->lines_left--;
}

}  // namespace

extern "C" int32_t decode(uint8_t **line, int32_t *length, decoder_state *st) {
  int32_t result = prepare_line(st);
  if (result != 0) return result;
  if (made_before(st)) {
    *line = st->line1;
  } else {
    if (st->conversion_kind == 4)
      jpeg::grey_line(st->line0, st);
    else
      jpeg::convert_line(0, st->frame_mcus_per_row, st->line0, st->line1, st);
    *line = st->line0;
  }
  *length = st->line_bytes;
  line_done(st);
  return 0;
}

extern "C" void use_word_pixels(decoder_state *st) { st->word_pixels = 1; }

extern "C" int32_t decode_pixels(uint32_t *pixels, int32_t count, uint32_t *next, int32_t next_count,
                                 decoder_state *st) {
  int32_t result = prepare_line(st);
  if (result != 0) return result;
  const int32_t width = st->image_width, mw = st->mcu_width, mcus = st->frame_mcus_per_row;
  count = count < 0 ? 0 : count > width ? width : count;
  uint32_t *line0 = (uint32_t *)st->line0, *line1 = (uint32_t *)st->line1;
  if (st->conversion_kind == 4) {
    // Grey: nothing to write.
  } else if (made_before(st)) {
    // Made with the line before, its first next_count pixels at next.
    int32_t made = count < st->next_count ? count : st->next_count;
    if (pixels != st->next_pixels) copy_words(pixels, st->next_pixels, made);
    copy_words(pixels + made, line1 + made, count - made);
  } else {
    // Whole MCUs go straight to pixels (and next); the rest of each line,
    // to the end of the row, to the line buffers, from which the parts
    // that fit are copied.
    bool two = st->conversion_kind == 1 || st->conversion_kind == 3;
    if (!two || st->lines_left < 2) next_count = 0;
    next_count = next_count < 0 ? 0 : next_count > width ? width : next_count;
    int32_t whole0 = count / mw, whole1 = next_count / mw;
    if (whole1 > whole0) whole1 = whole0;
    // Most lines have one part only.
    if (whole1 > 0) jpeg::convert_line(0, whole1, (uint8_t *)pixels, (uint8_t *)next, st);
    if (whole0 > whole1)
      jpeg::convert_line(whole1, whole0 - whole1, (uint8_t *)(pixels + whole1 * mw), (uint8_t *)(line1 + whole1 * mw), st);
    if (mcus > whole0)
      jpeg::convert_line(whole0, mcus - whole0, (uint8_t *)(line0 + whole0 * mw), (uint8_t *)(line1 + whole0 * mw), st);
    copy_words(pixels + whole0 * mw, line0 + whole0 * mw, count - whole0 * mw);
    if (two) copy_words(next + whole1 * mw, line1 + whole1 * mw, next_count - whole1 * mw);
    st->next_pixels = next;
    st->next_count = next_count;
  }
  line_done(st);
  return 0;
}
