// The splash decoder's behaviour on crafted streams: every error code,
// the life cycle of the state block, and the edge cases of the reader,
// the entropy decoder and pixel reconstruction.
#include "fixtures.h"
#include "jpeg_internal.h"
#include "jpegdecoder.h"
#include "stream_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

enum Stage { kHeaders, kBegin, kDecode, kDone };

struct Outcome {
  Stage stage = kHeaders;  // where it stopped
  int32_t code = 0;
  int lines = 0;
  std::vector<std::vector<uint8_t>> rows;
};

struct Decoder {
  std::unique_ptr<decoder_state> st = std::make_unique<decoder_state>();
  std::vector<uint64_t> arena = std::vector<uint64_t>(JPEG_ARENA_SIZE / 8 + 1);

  // The stream is copied into a buffer of exactly its size, so that any
  // read past its end is caught by the address sanitizer builds.
  Outcome run(const std::vector<uint8_t> &stream, std::unique_ptr<uint8_t[]> *keep = nullptr) {
    Outcome r;
    std::unique_ptr<uint8_t[]> data(new uint8_t[stream.size() ? stream.size() : 1]);
    std::copy(stream.begin(), stream.end(), data.get());
    jpeg_decoder(data.get(), (int32_t)stream.size(), (uint8_t *)arena.data(), st.get());
    r.code = get_error_code(st.get());
    if (r.code == 0) {
      r.stage = kBegin;
      if (begin(st.get()) != 0) {
        r.code = get_error_code(st.get());
      } else {
        r.stage = kDecode;
        uint8_t *line;
        int32_t length;
        int32_t result;
        while ((result = decode(&line, &length, st.get())) == 0) {
          r.lines++;
          r.rows.emplace_back(line, line + length);
        }
        r.code = get_error_code(st.get());
        if (result == 1) r.stage = kDone;
      }
    }
    if (keep) *keep = std::move(data);
    return r;
  }
};

// The smallest pictures: one 8x8 block per component, DC difference 0 and
// an immediate EOB, each coded as a 1-bit "0".
StreamBuilder grey_headers(uint16_t width = 8, uint16_t height = 8) {
  StreamBuilder s;
  s.soi().dqt(0, 1).sof(0xC0, width, height, {{1, 0x11, 0}});
  s.dht(0x00, {1}, {0x00}).dht(0x10, {1}, {0x00});
  return s;
}
std::vector<uint8_t> grey_picture() {
  StreamBuilder s = grey_headers();
  s.sos({{1, 0x00}}).raw({0x3F}).eoi();
  return s.bytes;
}
StreamBuilder colour_headers(uint8_t luma_sampling = 0x11, uint8_t chroma_sampling = 0x11) {
  StreamBuilder s;
  s.soi().dqt(0, 1).sof(0xC0, 8, 8, {{1, luma_sampling, 0}, {2, chroma_sampling, 0}, {3, 0x11, 0}});
  s.dht(0x00, {1}, {0x00}).dht(0x10, {1}, {0x00});
  return s;
}
std::vector<uint8_t> colour_picture() {
  StreamBuilder s = colour_headers();
  s.sos({{1, 0x00}, {2, 0x00}, {3, 0x00}}).raw({0x03}).eoi();
  return s.bytes;
}

// Inserts bytes into a stream at an offset.
std::vector<uint8_t> insert(std::vector<uint8_t> stream, size_t at, std::vector<uint8_t> bytes) {
  stream.insert(stream.begin() + (long)at, bytes.begin(), bytes.end());
  return stream;
}

struct ErrorCase {
  const char *name;
  std::function<std::vector<uint8_t>()> stream;
  int32_t code;
  Stage stage;
};

std::vector<ErrorCase> error_cases() {
  return {
      {"dht_counts_sum_256",
       [] { return StreamBuilder().soi().segment(0xC4, {0x00, 255, 1}).bytes; }, -200, kHeaders},
      {"dht_counts_overfill_length_1",  // three 1-bit codes
       [] { return StreamBuilder().soi().dht(0x00, {3}, {1, 2, 3}).bytes; }, -200, kHeaders},
      {"dht_counts_overfill_length_2",
       [] { return StreamBuilder().soi().dht(0x00, {1, 3}, {1, 2, 3, 4}).bytes; },
       -200, kHeaders},
      {"dht_slot_8", [] { return StreamBuilder().soi().dht(0x14, {1}, {0}).bytes; }, -201, kHeaders},
      {"dht_slot_15", [] { return StreamBuilder().soi().dht(0x1B, {1}, {0}).bytes; }, -201, kHeaders},
      {"dht_segment_short",
       [] { return StreamBuilder().soi().segment_with_length(0xC4, 19, StreamBuilder::dht_table(0, {2}, {0, 1})).bytes; },
       -202, kHeaders},
      {"dht_length_1",
       [] { return StreamBuilder().soi().segment_with_length(0xC4, 1, StreamBuilder::dht_table(0, {1}, {0})).bytes; },
       -202, kHeaders},
      {"dqt_identifier_4", [] { return StreamBuilder().soi().dqt(4, 1).bytes; }, -204, kHeaders},
      {"sof_precision_12", [] { return StreamBuilder().soi().sof(0xC1, 8, 8, {{1, 0x11, 0}}, 12).bytes; }, -205, kHeaders},
      {"sof_height_0", [] { return StreamBuilder().soi().sof(0xC0, 8, 0, {{1, 0x11, 0}}).bytes; }, -206, kHeaders},
      {"sof_height_8193", [] { return StreamBuilder().soi().sof(0xC0, 8, 8193, {{1, 0x11, 0}}).bytes; }, -206, kHeaders},
      {"sof_width_0", [] { return StreamBuilder().soi().sof(0xC0, 0, 8, {{1, 0x11, 0}}).bytes; }, -207, kHeaders},
      {"sof_width_8193", [] { return StreamBuilder().soi().sof(0xC0, 8193, 8, {{1, 0x11, 0}}).bytes; }, -207, kHeaders},
      {"sof_5_components",
       [] { return StreamBuilder().soi().sof(0xC0, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}, {4, 0x11, 0}, {5, 0x11, 0}}).bytes; },
       -208, kHeaders},
      {"sof_length_wrong",
       [] { return StreamBuilder().soi().segment(0xC0, {8, 0, 8, 0, 8, 1, 1, 0x11, 0, 0}).bytes; }, -209, kHeaders},
      {"dri_length_5", [] { return StreamBuilder().soi().segment(0xDD, {0, 1, 0}).bytes; }, -211, kHeaders},
      {"sos_0_components", [] { return grey_headers().segment(0xDA, {0, 0, 63, 0}).bytes; }, -212, kBegin},
      {"sos_5_components",
       [] { return grey_headers().segment(0xDA, {5, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 63, 0}).bytes; }, -212, kBegin},
      {"sos_length_wrong", [] { return grey_headers().segment(0xDA, {1, 1, 0, 0, 63, 0, 0}).bytes; }, -212, kBegin},
      {"sos_unknown_component", [] { return grey_headers().sos({{9, 0x00}}).bytes; }, -213, kBegin},
      {"app_length_0", [] { return StreamBuilder().soi().segment_with_length(0xE1, 0, {}).bytes; }, -214, kHeaders},
      {"com_length_1", [] { return grey_headers().segment_with_length(0xFE, 1, {}).bytes; }, -214, kBegin},
      {"colour_scan_reordered",
       [] { return colour_headers().sos({{1, 0x00}, {3, 0x00}, {2, 0x00}}).raw({0x03}).eoi().bytes; }, -215, kBegin},
      {"colour_scan_one_component",
       [] { return colour_headers().sos({{1, 0x00}}).raw({0x3F}).eoi().bytes; }, -215, kBegin},
      {"colour_scan_luma_four_times",
       [] { return colour_headers(0x22).sos({{1, 0x00}, {1, 0x00}, {1, 0x00}, {1, 0x00}}).raw({0}).eoi().bytes; },
       -215, kBegin},
      {"restart_marker_in_headers", [] { return StreamBuilder().soi().marker(0xD3).bytes; }, -216, kHeaders},
      {"tem_in_headers", [] { return StreamBuilder().soi().marker(0x01).bytes; }, -216, kHeaders},
      {"jpg_in_headers", [] { return StreamBuilder().soi().marker(0xC8).bytes; }, -216, kHeaders},
      {"eoi_before_scan", [] { return grey_headers().eoi().bytes; }, -216, kBegin},
      {"cut_between_frame_and_scan", [] { return grey_headers().bytes; }, -216, kBegin},
      {"second_frame_header", [] { return grey_headers().sof(0xC0, 8, 8, {{1, 0x11, 0}}).bytes; }, -216, kBegin},
      {"soi_after_frame_header", [] { return grey_headers().soi().bytes; }, -216, kBegin},
      {"no_soi", [] { return std::vector<uint8_t>(600, 0x55); }, -217, kHeaders},
      {"empty_stream", [] { return std::vector<uint8_t>(); }, -217, kHeaders},
      {"found_soi_not_followed_by_marker",
       [] { return std::vector<uint8_t>{0, 0, 0xFF, 0xD8, 0x00, 0xFF, 0xDB}; }, -217, kHeaders},
      {"soi_beyond_513_bytes", [] { return insert(grey_picture(), 0, std::vector<uint8_t>(512, 0)); }, -217, kHeaders},
      {"progressive", [] { return StreamBuilder().soi().sof(0xC2, 8, 8, {{1, 0x11, 0}}).bytes; }, -218, kHeaders},
      {"lossless", [] { return StreamBuilder().soi().sof(0xC3, 8, 8, {{1, 0x11, 0}}).bytes; }, -218, kHeaders},
      {"arithmetic_sof9", [] { return StreamBuilder().soi().sof(0xC9, 8, 8, {{1, 0x11, 0}}).bytes; }, -218, kHeaders},
      {"dac", [] { return StreamBuilder().soi().segment(0xCC, {0x00, 0x10}).bytes; }, -218, kHeaders},
      {"cut_before_frame_header", [] { return StreamBuilder().soi().dqt(0, 1).bytes; }, -218, kHeaders},
      {"scan_before_frame", [] { return StreamBuilder().soi().sos({{1, 0x00}}).bytes; }, -218, kHeaders},
      {"progressive_after_tables", [] { return grey_headers().segment(0xC2, {}).bytes; }, -218, kBegin},
      {"dqt_short_8bit",
       [] { return StreamBuilder().soi().segment_with_length(0xDB, 60, StreamBuilder::dqt_table(0, 1)).bytes; }, -219, kHeaders},
      {"dqt_short_16bit",
       [] { return StreamBuilder().soi().segment_with_length(0xDB, 120, StreamBuilder::dqt_table(1, 1, 1)).bytes; }, -219, kHeaders},
      {"quant_slot_undefined",
       [] { StreamBuilder s; s.soi().dqt(0, 1).sof(0xC0, 8, 8, {{1, 0x11, 2}}).dht(0x00, {1}, {0}).dht(0x10, {1}, {0});
            return s.sos({{1, 0x00}}).raw({0x3F}).eoi().bytes; }, -222, kBegin},
      {"quant_selector_beyond_slots",
       [] { StreamBuilder s; s.soi().dqt(0, 1).sof(0xC0, 8, 8, {{1, 0x11, 200}}).dht(0x00, {1}, {0}).dht(0x10, {1}, {0});
            return s.sos({{1, 0x00}}).raw({0x3F}).eoi().bytes; }, -222, kBegin},
      {"huff_dc_undefined", [] { return grey_headers().sos({{1, 0x10}}).raw({0x3F}).eoi().bytes; }, -223, kBegin},
      {"huff_ac_undefined", [] { return grey_headers().sos({{1, 0x02}}).raw({0x3F}).eoi().bytes; }, -223, kBegin},
      {"huff_dc_selector_8", [] { return grey_headers().sos({{1, 0x80}}).raw({0x3F}).eoi().bytes; }, -223, kBegin},
      {"huff_ac_selector_4", [] { return grey_headers().sos({{1, 0x04}}).raw({0x3F}).eoi().bytes; }, -223, kBegin},
      {"dc_symbol_16",
       [] { StreamBuilder s; s.soi().dqt(0, 1).sof(0xC0, 8, 8, {{1, 0x11, 0}}).dht(0x00, {1}, {16}).dht(0x10, {1}, {0});
            return s.sos({{1, 0x00}}).raw({0x00, 0x00, 0x00}).eoi().bytes; }, -224, kDecode},
      {"frame_2_components",
       [] { StreamBuilder s; s.soi().dqt(0, 1).sof(0xC0, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}});
            return s.bytes; }, -225, kBegin},
      {"frame_4_components",
       [] { StreamBuilder s; s.soi().dqt(0, 1).sof(0xC0, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}, {4, 0x11, 0}});
            return s.bytes; }, -225, kBegin},
      {"frame_0_components", [] { return StreamBuilder().soi().sof(0xC0, 8, 8, {}).bytes; }, -225, kBegin},
      {"chroma_2x1", [] { return colour_headers(0x11, 0x21).bytes; }, -226, kBegin},
      {"luma_3x1", [] { return colour_headers(0x31).bytes; }, -226, kBegin},
      {"luma_0x1", [] { return colour_headers(0x01).bytes; }, -226, kBegin},
      {"luma_2x4", [] { return colour_headers(0x24).bytes; }, -226, kBegin},
      {"grey_factor_0",
       [] { StreamBuilder s; s.soi().dqt(0, 1).sof(0xC0, 8, 8, {{1, 0x10, 0}}).dht(0x00, {1}, {0}).dht(0x10, {1}, {0});
            return s.sos({{1, 0x00}}).raw({0x3F}).eoi().bytes; }, -226, kBegin},
      {"zero_run_past_63",  // DC "0" then ZRL "0" four times: the fourth starts at 49
       [] { StreamBuilder s; s.soi().dqt(0, 1).sof(0xC0, 8, 8, {{1, 0x11, 0}}).dht(0x00, {1}, {0}).dht(0x10, {1}, {0xF0});
            return s.sos({{1, 0x00}}).raw({0x00, 0x00}).eoi().bytes; }, -227, kDecode},
      {"run_size_landing_on_64",  // DC, run 15 size 1 at 1, 17, 33, then at 49 it lands on 64
       [] { StreamBuilder s; s.soi().dqt(0, 1).sof(0xC0, 8, 8, {{1, 0x11, 0}}).dht(0x00, {1}, {0}).dht(0x10, {1}, {0xF1});
            return s.sos({{1, 0x00}}).raw({0x00, 0x00}).eoi().bytes; }, -227, kDecode},
      {"run_size_landing_on_78",  // DC, run 15 size 1 three times, run 0 size 1 up to 62, then run 15 at 63
       [] { StreamBuilder s; s.soi().dqt(0, 1).sof(0xC0, 8, 8, {{1, 0x11, 0}}).dht(0x00, {1}, {0}).dht(0x10, {2}, {0x01, 0xF1});
            return s.sos({{1, 0x00}}).raw({0x7E, 0xAA, 0xAA, 0xAA, 0xBF}).eoi().bytes; }, -227, kDecode},
      {"restart_marker_missing",
       [] { StreamBuilder s = grey_headers(16, 8); s.segment(0xDD, {0, 1});
            return s.sos({{1, 0x00}}).raw({0x3F}).eoi().bytes; }, -228, kDecode},
      {"restart_marker_misnumbered",
       [] { StreamBuilder s = grey_headers(16, 8); s.segment(0xDD, {0, 1});
            return s.sos({{1, 0x00}}).raw({0x3F}).marker(0xD1).raw({0x3F}).eoi().bytes; }, -228, kDecode},
      {"restart_marker_too_far",
       [] { StreamBuilder s = grey_headers(16, 8); s.segment(0xDD, {0, 1});
            s.sos({{1, 0x00}}).raw({0x3F}).raw(std::vector<uint8_t>(1600, 0x12));
            return s.marker(0xD0).raw({0x3F}).eoi().bytes; }, -228, kDecode},
  };
}

TEST(SplashDecoderErrors, EveryCodeFromACraftedStream) {
  Decoder d;
  for (const ErrorCase &c : error_cases()) {
    Outcome r = d.run(c.stream());
    EXPECT_EQ(r.code, c.code) << c.name << ": " << jpeg_error_text(r.code);
    EXPECT_EQ(r.stage, c.stage) << c.name;
    // After any error decode keeps returning -1.
    uint8_t *line;
    int32_t length;
    EXPECT_EQ(decode(&line, &length, d.st.get()), -1) << c.name;
    EXPECT_EQ(decode(&line, &length, d.st.get()), -1) << c.name;
  }
}

TEST(SplashDecoderErrors, BeginAfterErrorAndAfterSuccess) {
  Decoder d;
  Outcome r = d.run(grey_headers().eoi().bytes);
  ASSERT_EQ(r.code, -216);
  EXPECT_EQ(begin(d.st.get()), -1);
  // Once ready, begin reports 0 whatever happened later.
  StreamBuilder s = grey_headers();
  s.sos({{1, 0x00}}).raw({0x00, 0x00}).eoi();
  std::vector<uint8_t> bad = StreamBuilder().soi().dqt(0, 1).sof(0xC0, 8, 8, {{1, 0x11, 0}}).dht(0x00, {1}, {0}).dht(0x10, {1}, {0xF0})
                                 .sos({{1, 0x00}}).raw({0x00, 0x00}).eoi().bytes;
  r = d.run(bad);
  ASSERT_EQ(r.code, -227);
  EXPECT_EQ(begin(d.st.get()), 0);
}

TEST(SplashDecoderLifecycle, SecondPictureOnTheSameStateStartsClean) {
  Decoder d;
  Outcome first = d.run(StreamBuilder().soi().sof(0xC0, 8, 8, {{1, 0x11, 0}}, 12).bytes);
  ASSERT_EQ(first.code, -205);
  Outcome grey = d.run(grey_picture());
  EXPECT_EQ(grey.code, 0);
  EXPECT_EQ(grey.stage, kDone);
  EXPECT_EQ(grey.lines, 8);
  // The earlier picture's tables are gone: a scan using them fails.
  Outcome no_tables = d.run(StreamBuilder().soi().sof(0xC0, 8, 8, {{1, 0x11, 0}}).sos({{1, 0x00}}).raw({0x3F}).eoi().bytes);
  EXPECT_EQ(no_tables.code, -223);
  Outcome colour = d.run(colour_picture());
  EXPECT_EQ(colour.code, 0);
  EXPECT_EQ(colour.stage, kDone);
}

TEST(SplashDecoderLifecycle, InfoAndCodes) {
  Decoder d;
  std::vector<uint8_t> grey = grey_picture();
  jpeg_decoder(grey.data(), (int32_t)grey.size(), (uint8_t *)d.arena.data(), d.st.get());
  EXPECT_EQ(get_error_code(d.st.get()), 0);
  ASSERT_EQ(begin(d.st.get()), 0);
  EXPECT_EQ(begin(d.st.get()), 0);  // a second begin changes nothing
  image_info info;
  get_info(&info, d.st.get());
  EXPECT_EQ(info.width, 8);
  EXPECT_EQ(info.height, 8);
  EXPECT_EQ(info.components, 1);
  EXPECT_EQ(info.bytes_per_pixel, 1);
  EXPECT_EQ(info.reserved, 0);
  std::vector<uint8_t> colour = colour_picture();
  jpeg_decoder(colour.data(), (int32_t)colour.size(), (uint8_t *)d.arena.data(), d.st.get());
  uint8_t *line;
  int32_t length;
  EXPECT_EQ(decode(&line, &length, d.st.get()), -1);  // not begun
  ASSERT_EQ(begin(d.st.get()), 0);
  get_info(&info, d.st.get());
  EXPECT_EQ(info.components, 3);
  EXPECT_EQ(info.bytes_per_pixel, 4);
  EXPECT_EQ(info.reserved, 0);
  for (int i = 0; i < 8; i++) ASSERT_EQ(decode(&line, &length, d.st.get()), 0);
  EXPECT_EQ(length, 32);
  EXPECT_EQ(decode(&line, &length, d.st.get()), 1);
  EXPECT_EQ(decode(&line, &length, d.st.get()), 1);
}

// An 8x8 picture whose only coefficients are the DC terms, each difference
// coded with a 1-bit code for size 5 and the 5 bits given (0-31 stand for
// -31..-16 and 16..31).  Luma uses quantiser q_luma, chroma q_chroma.
std::vector<uint8_t> dc_only_picture(bool colour, uint32_t luma_bits, uint16_t q_luma, uint32_t cb_bits = 0,
                                     uint32_t cr_bits = 0, uint16_t q_chroma = 0) {
  StreamBuilder s;
  s.soi().dqt(0, q_luma).dqt(1, q_chroma);
  if (colour)
    s.sof(0xC0, 8, 8, {{1, 0x11, 0}, {2, 0x11, 1}, {3, 0x11, 1}});
  else
    s.sof(0xC0, 8, 8, {{1, 0x11, 0}});
  s.dht(0x00, {1}, {5}).dht(0x10, {1}, {0x00});
  BitWriter w;
  w.put(0, 1).put(luma_bits, 5).put(0, 1);
  if (colour) w.put(0, 1).put(cb_bits, 5).put(0, 1).put(0, 1).put(cr_bits, 5).put(0, 1);
  if (colour)
    s.sos({{1, 0x00}, {2, 0x00}, {3, 0x00}});
  else
    s.sos({{1, 0x00}});
  return s.raw(w.finish()).eoi().bytes;
}

int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
int extend5(uint32_t bits) { return bits >= 16 ? (int)bits : (int)bits - 31; }
// The sample of a block holding only the DC coefficient D.
int dc_sample(int d) { return clamp255((((int16_t)(4 * d) + 16) >> 5) + 128); }

TEST(SplashDecoderPixels, DcOnlyGreyBlocks) {
  Decoder d;
  const struct {
    uint32_t bits;
    uint16_t q;
  } cases[] = {{31, 1}, {0, 1}, {16, 3}, {31, 40}, {0, 40}, {20, 0}};
  for (const auto &c : cases) {
    Outcome r = d.run(dc_only_picture(false, c.bits, c.q));
    ASSERT_EQ(r.stage, kDone);
    int expected = dc_sample(extend5(c.bits) * c.q);
    for (const auto &row : r.rows)
      for (uint8_t v : row) ASSERT_EQ(v, expected) << "bits " << c.bits << " q " << c.q;
  }
}

// Colour conversion of flat blocks, against the closed forms of the
// colour tables, including samples that saturate at 0 and 255.
TEST(SplashDecoderPixels, ColourTablesAndSaturation) {
  Decoder d;
  const struct {
    uint32_t y, cb, cr;
    uint16_t q_luma, q_chroma;
  } cases[] = {
      {20, 20, 20, 0, 0},      // all 128: red and blue 129 (zero point 127.5)
      {31, 31, 31, 1, 1},      // small offsets
      {31, 31, 31, 40, 40},    // Y, Cb, Cr all far above: saturate high
      {0, 0, 0, 40, 40},       // all far below
      {31, 0, 31, 20, 20},     // white-ish luma, blue driven low
      {0, 31, 0, 20, 20},      // black luma, blue driven high
      {16, 18, 29, 8, 6},
  };
  for (const auto &c : cases) {
    Outcome r = d.run(dc_only_picture(true, c.y, c.q_luma, c.cb, c.cr, c.q_chroma));
    ASSERT_EQ(r.stage, kDone);
    int y = dc_sample(extend5(c.y) * c.q_luma);
    int cb = dc_sample(extend5(c.cb) * c.q_chroma);
    int cr = dc_sample(extend5(c.cr) * c.q_chroma);
    int red = clamp255(y + ((45941 * (2 * cr - 255) + 32768) >> 16));
    int green = clamp255(y + ((-23401 * (2 * cr - 255) - 11277 * (2 * cb - 255) + 32768) >> 16));
    int blue = clamp255(y + ((58065 * (2 * cb - 255) + 32768) >> 16));
    for (const auto &row : r.rows) {
      ASSERT_EQ(row.size(), 32u);
      for (int x = 0; x < 8; x++) {
        ASSERT_EQ(row[4 * x], red) << y << " " << cb << " " << cr;
        ASSERT_EQ(row[4 * x + 1], green) << y << " " << cb << " " << cr;
        ASSERT_EQ(row[4 * x + 2], blue) << y << " " << cb << " " << cr;
        ASSERT_EQ(row[4 * x + 3], 0);
      }
    }
  }
  // The zero point itself: chroma 128 and 127 move red and blue by +1, -1.
  Outcome flat = d.run(dc_only_picture(true, 20, 0, 20, 20, 0));
  EXPECT_EQ(flat.rows[0][0], 129);
  EXPECT_EQ(flat.rows[0][2], 129);
}

TEST(SplashDecoderReader, MarkerLayerToleratesFillAndUnknownSegments) {
  Decoder d;
  Outcome plain = d.run(cjpeg(synthetic_picture(40, 24, 9), "-quality 80 -sample 2x2"));
  ASSERT_EQ(plain.stage, kDone);
  std::vector<uint8_t> jpeg = cjpeg(synthetic_picture(40, 24, 9), "-quality 80 -sample 2x2");
  // Fill bytes before every marker after SOI, and 0xFF 0x00 pairs between
  // segments; APP3 and a reserved 0xF5 segment before and between headers.
  std::vector<uint8_t> padded(jpeg.begin(), jpeg.begin() + 2);
  padded.insert(padded.end(), {0xFF, 0xE3, 0x00, 0x04, 0xAB, 0xCD, 0xFF, 0x00});
  size_t i = 2;
  while (i < jpeg.size()) {
    if (jpeg[i] != 0xFF) break;
    uint8_t code = jpeg[i + 1];
    size_t length = (size_t)jpeg[i + 2] << 8 | jpeg[i + 3];
    padded.insert(padded.end(), {0xFF, 0xFF, 0xFF});
    if (code == 0xDA) {
      padded.insert(padded.end(), {0xF5, 0x00, 0x03, 0x77, 0xFF, 0x00, 0x00, 0xFF});
      padded.insert(padded.end(), jpeg.begin() + (long)i, jpeg.end());
      break;
    }
    padded.insert(padded.end(), jpeg.begin() + (long)i, jpeg.begin() + (long)(i + 2 + length));
    i += 2 + length;
  }
  Outcome r = d.run(padded);
  EXPECT_EQ(r.stage, kDone);
  EXPECT_EQ(r.rows, plain.rows);
}

TEST(SplashDecoderReader, ScanParametersAreIgnored) {
  Decoder d;
  std::vector<uint8_t> jpeg = cjpeg(synthetic_picture(33, 20, 2), "-quality 80 -sample 1x1");
  Outcome plain = d.run(jpeg);
  ASSERT_EQ(plain.stage, kDone);
  for (size_t i = 0; i + 1 < jpeg.size(); i++) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
      size_t tail = i + 2 + ((size_t)jpeg[i + 2] << 8 | jpeg[i + 3]) - 3;
      jpeg[tail] = 5;        // Ss
      jpeg[tail + 1] = 9;    // Se
      jpeg[tail + 2] = 0x21; // Ah, Al
      break;
    }
  }
  Outcome r = d.run(jpeg);
  EXPECT_EQ(r.stage, kDone);
  EXPECT_EQ(r.rows, plain.rows);
}

TEST(SplashDecoderReader, TruncatedEntropyDataDecodesToTheLastLine) {
  Decoder d;
  std::vector<uint8_t> jpeg = cjpeg(synthetic_picture(64, 64, 5), "-quality 50 -grayscale");
  Outcome full = d.run(jpeg);
  ASSERT_EQ(full.stage, kDone);
  // Cut the stream in the second half of its data: every line is still
  // delivered (the reader supplies EOI bytes, never reading past the end),
  // and the lines of the first MCU row are the same.
  std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + (long)(jpeg.size() * 3 / 4));
  Outcome r = d.run(cut);
  EXPECT_TRUE(r.stage == kDone || r.code == -227) << r.code;
  if (r.stage == kDone) {
    EXPECT_EQ(r.lines, 64);
  }
  for (int y = 0; y < 8; y++) EXPECT_EQ(r.rows[y], full.rows[y]);
}

// Offset of the first entropy-coded byte: just past the scan header.
size_t scan_data_start(const std::vector<uint8_t> &jpeg) {
  for (size_t i = 0; i + 3 < jpeg.size(); i++)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) return i + 2 + ((size_t)jpeg[i + 2] << 8 | jpeg[i + 3]);
  return 0;
}

// premature_end is exact: no good picture sets it, every cut inside the
// scan does (by the time decode stops, with 1 or an error), whether it
// falls inside a 0xFF 0x00 pair, before or inside a restart marker.
TEST(SplashDecoderReader, PrematureEndMarksEveryCutInsideTheScan) {
  Decoder d;
  int stuffed_pairs = 0;
  for (const char *options : {"-quality 75 -sample 2x2", "-quality 90 -sample 1x1 -restart 1B", "-quality 80 -grayscale"}) {
    std::vector<uint8_t> jpeg = cjpeg(synthetic_picture(40, 32, 6), options);
    const size_t start = scan_data_start(jpeg), eoi = jpeg.size() - 2;
    ASSERT_TRUE(start > 0 && jpeg[eoi] == 0xFF && jpeg[eoi + 1] == 0xD9) << options;
    for (size_t i = start; i < eoi; i++) stuffed_pairs += jpeg[i] == 0xFF && jpeg[i + 1] == 0x00;

    Outcome full = d.run(jpeg);
    ASSERT_EQ(full.stage, kDone) << options;
    EXPECT_EQ(d.st->premature_end, 0) << options;
    // Fill bytes before EOI, and EOI missing after a complete scan.
    Outcome filled = d.run(insert(jpeg, eoi, {0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(filled.rows, full.rows);
    EXPECT_EQ(d.st->premature_end, 0) << options;
    d.run(std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + (long)eoi));
    EXPECT_EQ(d.st->premature_end, 0) << options;

    for (size_t cut = start; cut < eoi; cut++) {
      Outcome r = d.run(std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + (long)cut));
      ASSERT_TRUE(r.stage == kDone || r.stage == kDecode) << options << " cut " << cut;
      ASSERT_EQ(d.st->premature_end, 1) << options << " cut at " << cut << " of " << start << "-" << eoi;
    }
    // A marker in the middle of the scan's data (not next to a 0xFF)
    // cuts it short.
    size_t middle = (start + eoi) / 2;
    while (jpeg[middle - 1] == 0xFF || jpeg[middle] == 0xFF) middle++;
    Outcome r = d.run(insert(jpeg, middle, {0xFF, 0xD9}));
    EXPECT_TRUE(r.stage == kDone || r.stage == kDecode) << options;
    EXPECT_EQ(d.st->premature_end, 1) << options;
    // A new picture on the same state starts clear.
    d.run(jpeg);
    EXPECT_EQ(d.st->premature_end, 0) << options;
  }
  EXPECT_GT(stuffed_pairs, 0) << "no cut fell inside a 0xFF 0x00 pair";
}

TEST(SplashDecoderReader, SecondTableDefinitionReplacesTheFirst) {
  Decoder d;
  // Frame and scan with quantiser 3, but a DQT between them redefines slot
  // 0 with 5: the picture must decode as if 5 had been there all along.
  auto picture = [](uint16_t first, uint16_t second) {
    StreamBuilder s;
    s.soi().dqt(0, first).sof(0xC0, 8, 8, {{1, 0x11, 0}}).dht(0x00, {1}, {5}).dht(0x10, {1}, {0x00});
    if (second) s.dqt(0, second);
    BitWriter w;
    w.put(0, 1).put(31, 5).put(0, 1);
    return s.sos({{1, 0x00}}).raw(w.finish()).eoi().bytes;
  };
  Outcome replaced = d.run(picture(3, 5));
  Outcome direct = d.run(picture(5, 0));
  ASSERT_EQ(replaced.stage, kDone);
  EXPECT_EQ(replaced.rows, direct.rows);
  EXPECT_NE(replaced.rows, d.run(picture(3, 0)).rows);
}

// EOB and ZRL come from the whole-coefficient table when their codes are
// short, and take the symbol path when they are longer than 8 bits: two
// AC tables, one of each kind, code the same 16 x 8 grey picture.  Block
// 0: ZRL, a coefficient at 17, two ZRLs, then coefficients at 62 and 63
// (no EOB); block 1: a coefficient at 1, ZRL, one at 18, EOB.  Both must
// decode to the same lines, and within 1 of libjpeg-turbo's (its transform
// rounds a little differently).
TEST(SplashDecoderReader, ShortAndLongEobAndZrlCodesDecodeAlike) {
  enum { kEob, kZrl, kRun0, kRun12 };
  struct Code {
    uint32_t bits;
    int length;
  };
  auto picture = [](bool long_codes) {
    // Short: all four symbols 2 bits.  Long: run 0 "0", run 12 "10", EOB and
    // ZRL 9 bits each.
    const Code short_codes[] = {{0, 2}, {1, 2}, {2, 2}, {3, 2}};
    const Code long_codes_[] = {{0x180, 9}, {0x181, 9}, {0, 1}, {2, 2}};
    const Code *code = long_codes ? long_codes_ : short_codes;
    StreamBuilder s;
    s.soi().dqt(0, 3).sof(0xC0, 16, 8, {{1, 0x11, 0}}).dht(0x00, {1}, {5});
    if (long_codes)
      s.dht(0x10, {1, 1, 0, 0, 0, 0, 0, 0, 2}, {0x01, 0xC1, 0x00, 0xF0});
    else
      s.dht(0x10, {0, 4}, {0x00, 0xF0, 0x01, 0xC1});
    BitWriter w;
    auto put = [&](int symbol) { w.put(code[symbol].bits, code[symbol].length); };
    w.put(0, 1).put(20, 5);  // DC difference 20
    put(kZrl);
    put(kRun0), w.put(1, 1);  // +1 at 17
    put(kZrl), put(kZrl);
    put(kRun12), w.put(0, 1);  // -1 at 62
    put(kRun0), w.put(1, 1);   // +1 at 63
    w.put(0, 1).put(3, 5);     // DC difference -28
    put(kRun0), w.put(0, 1);   // -1 at 1
    put(kZrl);
    put(kRun0), w.put(1, 1);  // +1 at 18
    put(kEob);
    return s.sos({{1, 0x00}}).raw(w.finish()).eoi().bytes;
  };
  Decoded short_form = decode_splash(picture(false));
  Decoded long_form = decode_splash(picture(true));
  ASSERT_EQ(short_form.error, 0);
  ASSERT_EQ(long_form.error, 0);
  EXPECT_EQ(short_form.result, 1);
  EXPECT_EQ(short_form.picture.pixels, long_form.picture.pixels);
  Picture turbo;
  ASSERT_TRUE(decode_turbo(picture(true), &turbo));
  ASSERT_EQ(short_form.picture.pixels.size(), turbo.pixels.size());
  for (size_t i = 0; i < turbo.pixels.size(); i++)
    ASSERT_LE(std::abs(short_form.picture.pixels[i] - turbo.pixels[i]), 1) << "pixel " << i;
  // The coefficients reached the picture: the blocks are not flat.
  const std::vector<uint8_t> &p = short_form.picture.pixels;
  EXPECT_NE(std::count(p.begin(), p.begin() + 8, p[0]), 8);
}

TEST(SplashDecoderReader, RestartMarkersWithFillBytesAndWrapAround) {
  Decoder d;
  // 80 x 8 grey with a restart after every MCU: RST0-RST7, then RST0 and
  // RST1 again, some of them after 0xFF fill bytes; each MCU's DC starts
  // again from 0, so every block is the same.
  StreamBuilder s;
  s.soi().dqt(0, 1).sof(0xC0, 80, 8, {{1, 0x11, 0}}).dht(0x00, {1}, {5}).dht(0x10, {1}, {0x00});
  s.segment(0xDD, {0, 1}).sos({{1, 0x00}});
  for (int m = 0; m < 10; m++) {
    if (m > 0) {
      if (m % 3 == 0) s.raw({0xFF, 0xFF});
      s.marker((uint8_t)(0xD0 + (m - 1) % 8));
    }
    BitWriter w;
    w.put(0, 1).put(31, 5).put(0, 1);
    s.raw(w.finish());
  }
  Outcome r = d.run(s.eoi().bytes);
  ASSERT_EQ(r.stage, kDone) << r.code;
  for (const auto &row : r.rows)
    for (uint8_t v : row) ASSERT_EQ(v, row[0]);
  EXPECT_EQ(r.rows[0][0], clamp255(((4 * 31 + 16) >> 5) + 128));
}

// decode_pixels against decode: the same pixels as 0x00RRGGBB words, in
// every layout and RGB-coded, at the places and counts asked for; nothing
// written beyond them.  `next` is honoured, and so is a following call
// that names another place, or asks for more than `next_count` gave.
TEST(SplashDecoderPixels, DecodePixelsWritesWhatDecodeDelivers) {
  const int width = 37, height = 21, pitch = 40;
  const uint32_t kUntouched = 0xDEADBEEF;
  for (const char *options : {"-quality 85 -sample 1x1", "-quality 85 -sample 2x1", "-quality 85 -sample 1x2",
                              "-quality 85 -sample 2x2 -restart 1", "-rgb -quality 85 -sample 2x2"}) {
    std::vector<uint8_t> jpeg = cjpeg(synthetic_picture(width, height, 21), options);
    Decoder lines;
    Outcome expected = lines.run(jpeg);
    ASSERT_EQ(expected.stage, kDone) << options;
    auto word = [&](int y, int x) {
      const uint8_t *p = &expected.rows[(size_t)y][(size_t)x * 4];
      return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
    };
    // mode 0: each line where the one before said; 1: elsewhere; 2: the
    // following line announced shorter than it is asked for.
    for (int mode = 0; mode < 3; mode++) {
      Decoder d;
      std::vector<uint8_t> data = jpeg;
      jpeg_decoder(data.data(), (int32_t)data.size(), (uint8_t *)d.arena.data(), d.st.get());
      ASSERT_EQ(begin(d.st.get()), 0);
      use_word_pixels(d.st.get());
      std::vector<uint32_t> fb((size_t)pitch * (height + 2), kUntouched);
      std::vector<uint32_t> elsewhere((size_t)pitch, kUntouched);
      for (int y = 0; y < height; y++) {
        int count = y == 5 ? 11 : width;  // one line cut short, and announced so
        uint32_t *next = mode == 1 ? elsewhere.data() : &fb[(size_t)(y + 1) * pitch];
        int next_count = mode == 2 ? 3 : y + 1 == 5 ? 11 : width;
        ASSERT_EQ(decode_pixels(&fb[(size_t)y * pitch], count, next, next_count, d.st.get()), 0) << options;
      }
      uint32_t *unused = nullptr;
      EXPECT_EQ(decode_pixels(unused, 0, unused, 0, d.st.get()), 1);
      for (int y = 0; y < height; y++)
        for (int x = 0; x < pitch; x++) {
          uint32_t want = x < (y == 5 ? 11 : width) ? word(y, x) : kUntouched;
          ASSERT_EQ(fb[(size_t)y * pitch + x], want) << options << " mode " << mode << " line " << y << " pixel " << x;
        }
      for (int x = 0; x < 2 * pitch; x++) ASSERT_EQ(fb[(size_t)height * pitch + x], kUntouched) << options;
    }
    // decode itself delivers the word format once asked.
    Decoder d;
    std::vector<uint8_t> data = jpeg;
    jpeg_decoder(data.data(), (int32_t)data.size(), (uint8_t *)d.arena.data(), d.st.get());
    ASSERT_EQ(begin(d.st.get()), 0);
    use_word_pixels(d.st.get());
    uint8_t *line;
    int32_t length;
    for (int y = 0; y < height; y++) {
      ASSERT_EQ(decode(&line, &length, d.st.get()), 0);
      for (int x = 0; x < width; x++) ASSERT_EQ(((const uint32_t *)line)[x], word(y, x)) << options;
    }
  }
}

TEST(SplashDecoderMemory, BlocksAreAlignedWhateverTheArenaStart) {
  std::vector<uint8_t> jpeg = cjpeg(synthetic_picture(50, 30, 1), "-quality 80 -sample 2x2");
  Decoder reference;
  Outcome expected = reference.run(jpeg);
  ASSERT_EQ(expected.stage, kDone);
  for (int offset = 1; offset < 8; offset++) {
    auto st = std::make_unique<decoder_state>();
    std::vector<uint64_t> arena(JPEG_ARENA_SIZE / 8 + 2);
    std::vector<uint8_t> data = jpeg;
    uint8_t *start = (uint8_t *)arena.data() + offset;
    jpeg_decoder(data.data(), (int32_t)data.size(), start, st.get());
    ASSERT_EQ(begin(st.get()), 0);
    for (int q = 0; q < 4; q++)
      if (st->quant_tables[q]) EXPECT_EQ((uintptr_t)st->quant_tables[q] % 4, 0u);
    for (int h = 0; h < 8; h++)
      if (st->huff_decode_tables[h]) EXPECT_EQ((uintptr_t)st->huff_decode_tables[h] % 4, 0u);
    EXPECT_EQ((uintptr_t)st->line0 % 8, 0u);
    EXPECT_EQ((uintptr_t)st->line1 % 8, 0u);
    EXPECT_EQ((uintptr_t)st->coeff_block[0] % 8, 0u);
    EXPECT_EQ((uintptr_t)st->sample_row % 8, 0u);
    uint8_t *line;
    int32_t length;
    for (int y = 0; y < 30; y++) {
      ASSERT_EQ(decode(&line, &length, st.get()), 0);
      EXPECT_EQ(std::vector<uint8_t>(line, line + length), expected.rows[y]);
    }
  }
}

TEST(SplashDecoderMemory, WidestPictureFitsTheArena) {
  // 8192 pixels of 1x2 colour make the widest MCU row (4096 blocks); all
  // tables defined.
  for (const char *sampling : {"1x2", "1x1", "2x2"}) {
    std::vector<uint8_t> jpeg = cjpeg(synthetic_picture(8192, 16, 3), std::string("-quality 70 -sample ") + sampling);
    ASSERT_FALSE(jpeg.empty());
    auto st = std::make_unique<decoder_state>();
    std::vector<uint8_t> arena(JPEG_ARENA_SIZE + 16);
    jpeg_decoder(jpeg.data(), (int32_t)jpeg.size(), arena.data() + 1, st.get());
    ASSERT_EQ(begin(st.get()), 0);
    uint8_t *line;
    int32_t length;
    while (decode(&line, &length, st.get()) == 0) {}
    EXPECT_EQ(get_error_code(st.get()), 0);
    EXPECT_LE(st->arena_next - (arena.data() + 1), (long)JPEG_ARENA_SIZE) << sampling;
  }
}

}  // namespace

// The shortened transforms of transform_row against the two passes written
// out plainly (64-bit sums cut to 32 bits, as the processor's arithmetic
// wraps), on blocks of every extent, sparse and dense, small and huge.
namespace reference {

void idct_1d(const int64_t c[8], int64_t out[8]) {
  int64_t a = (c[0] + c[4]) * 8192, b = (c[0] - c[4]) * 8192;
  int64_t p = c[2] * 10703 + c[6] * 4433, q = c[2] * 4433 - c[6] * 10704;
  int64_t e0 = a + p, e3 = a - p, e1 = b + q, e2 = b - q;
  int64_t u = (c[1] + c[5]) * 9633 - (c[3] + c[7]) * 6436;
  int64_t w = (c[3] + c[7]) * 9633 + (c[1] + c[5]) * 6437;
  int64_t o0 = u - c[7] * 4927 - c[1] * 7373, o3 = w + c[1] * 4926 - c[7] * 7373;
  int64_t o2 = u + c[3] * 4177 - c[5] * 20995, o1 = w - c[5] * 4176 - c[3] * 20995;
  int64_t r[8] = {e0 + o3, e1 + o2, e2 + o1, e3 + o0, e3 - o0, e2 - o1, e1 - o2, e0 - o3};
  for (int i = 0; i < 8; i++) out[i] = r[i];
}

int32_t wrap(int64_t v) { return (int32_t)(uint32_t)(uint64_t)v; }

void idct(const int16_t in[64], uint8_t out[64]) {
  int16_t ws[64];
  for (int row = 0; row < 8; row++) {
    int64_t c[8], o[8];
    bool ac_zero = true;
    for (int i = 0; i < 8; i++) {
      c[i] = in[row * 8 + i];
      if (i > 0 && c[i] != 0) ac_zero = false;
    }
    idct_1d(c, o);
    for (int i = 0; i < 8; i++)
      ws[row * 8 + i] = ac_zero ? (int16_t)(c[0] * 4) : (int16_t)(wrap(wrap(o[i]) + 1024LL) >> 11);
  }
  for (int col = 0; col < 8; col++) {
    int64_t c[8], o[8];
    bool ac_zero = true;
    for (int i = 0; i < 8; i++) {
      c[i] = ws[i * 8 + col];
      if (i > 0 && c[i] != 0) ac_zero = false;
    }
    idct_1d(c, o);
    for (int i = 0; i < 8; i++) {
      int32_t v = ac_zero ? (int32_t)((c[0] + 16) >> 5) + 128 : (wrap(wrap(o[i]) + 131072LL) >> 18) + 128;
      out[i * 8 + col] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
}

}  // namespace reference

TEST(SplashDecoderPixels, ShortenedTransformsMatchThePlainOne) {
  Decoder d;
  std::vector<uint8_t> grey = grey_picture();
  jpeg_decoder(grey.data(), (int32_t)grey.size(), (uint8_t *)d.arena.data(), d.st.get());
  ASSERT_EQ(get_error_code(d.st.get()), 0);
  decoder_state *st = d.st.get();
  const int kBlocks = 3000;
  std::vector<int16_t> coefficients(64 * kBlocks);
  std::vector<uint8_t> samples(64 * kBlocks + 8);
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  for (int n = 0; n < kBlocks; n++) {
    int16_t *z = &coefficients[64 * n];
    int extent = 1 + (int)(next() % 64);
    uint32_t style = next() % 4;  // sparse small, dense small, large, extreme
    int limit = style == 0 ? 60 : style == 1 ? 600 : style == 2 ? 8000 : 32767;
    for (int k = 0; k < extent; k++) {
      bool keep = style != 0 || next() % 3 == 0;
      z[st->zigzag_order[k]] = keep ? (int16_t)((int)(next() % (2 * limit + 1)) - limit) : 0;
    }
    st->coeff_block[n] = z;
    st->coeff_extent[n] = extent;
  }
  st->row_blocks = kBlocks;
  st->sample_row = samples.data();
  const std::vector<int16_t> stored = coefficients;
  jpeg::transform_row(st);
  for (int n = 0; n < kBlocks; n++) {
    int16_t copy[64];
    std::copy(&stored[64 * n], &stored[64 * n] + 64, copy);
    uint8_t expected[64];
    reference::idct(copy, expected);
    ASSERT_TRUE(std::equal(expected, expected + 64, &samples[64 * n])) << "block " << n << " extent "
                                                                        << st->coeff_extent[n];
    // The stored coefficients are cleared, as entropy decoding expects them.
    ASSERT_TRUE(std::all_of(&coefficients[64 * n], &coefficients[64 * n] + 64, [](int16_t c) { return c == 0; }))
        << "block " << n;
    // The full transform on its own gives the same.
    uint8_t full[64];
    jpeg::idct(copy, full);
    ASSERT_TRUE(std::equal(expected, expected + 64, full)) << "block " << n;
  }
}
