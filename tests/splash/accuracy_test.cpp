// Accuracy of the splash decoder against libjpeg-turbo (accurate integer
// IDCT, nearest-neighbour chroma) on pictures made by cjpeg.
//
// Both use the same integer IDCT constants, but the splash decoder
// transforms rows first and libjpeg-turbo columns first, so a sample can
// round one step apart: at most 1 on luma.  A chroma sample one step
// apart moves a channel by up to 1.772 (Cb into blue), and the splash
// tables put the chroma zero point at 127.5, not 128, which moves red by
// 0.7, blue by 0.886 and green by 0.53.  Rounded, a colour channel may
// differ by 1 + 2 + 1 = 4 at most; grey by 1.
#include "fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace {

struct Case {
  const char *name;
  int width, height;
  const char *options;
  bool photo;
};

const Case kCases[] = {
    {"h1v1_720x576_photo", 720, 576, "-quality 85 -sample 1x1", true},
    {"h1v2_720x576_photo", 720, 576, "-quality 85 -sample 1x2", true},
    {"h2v1_720x576_photo", 720, 576, "-quality 85 -sample 2x1", true},
    {"h2v2_720x576_photo", 720, 576, "-quality 85 -sample 2x2", true},
    {"grey_720x576_photo", 720, 576, "-quality 85 -grayscale", true},
    {"h1v1_1x1", 1, 1, "-quality 90 -sample 1x1", false},
    {"h2v2_1x1", 1, 1, "-quality 90 -sample 2x2", false},
    {"grey_1x1", 1, 1, "-quality 90 -grayscale", false},
    {"h1v1_15x15", 15, 15, "-quality 75 -sample 1x1", false},
    {"h1v2_15x15", 15, 15, "-quality 75 -sample 1x2", false},
    {"h2v1_17x17", 17, 17, "-quality 75 -sample 2x1", false},
    {"h2v2_17x17", 17, 17, "-quality 75 -sample 2x2", false},
    {"grey_17x17", 17, 17, "-quality 75 -grayscale", false},
    {"h2v2_721x577", 721, 577, "-quality 80 -sample 2x2", false},
    {"h1v1_721x577", 721, 577, "-quality 80 -sample 1x1", false},
    {"grey_721x577", 721, 577, "-quality 80 -grayscale", false},
    {"h2v2_restart_every_mcu", 100, 60, "-quality 80 -sample 2x2 -restart 1B", false},
    {"h1v1_restart_rows", 333, 97, "-quality 80 -sample 1x1 -restart 1", false},
    {"h2v1_restart_7_mcus", 250, 41, "-quality 80 -sample 2x1 -restart 7B", false},
    {"grey_restart_5_mcus", 130, 70, "-quality 80 -grayscale -restart 5B", false},
    {"h2v2_16bit_quant", 200, 120, "-quality 4", false},
    {"h1v1_16bit_quant", 120, 90, "-quality 2 -sample 1x1", false},
    {"h2v2_optimized_tables", 300, 200, "-quality 95 -sample 2x2 -optimize", false},
    {"h1v1_quality_100", 64, 48, "-quality 100 -sample 1x1", false},
};

// Inserts an APP15 and a COM segment after SOI and puts garbage first.
std::vector<uint8_t> with_segments_and_garbage(const std::vector<uint8_t> &jpeg) {
  std::vector<uint8_t> out = {0x00, 0x12, 0xFF, 0x00, 0xD8, 0x7F, 0xFF, 0xFF, 0x01, 0x02};
  out.insert(out.end(), jpeg.begin(), jpeg.begin() + 2);
  const uint8_t app15[] = {0xFF, 0xEF, 0x00, 0x08, 'S', 'P', 'L', 0xFF, 0xD9, 0x00};
  const uint8_t com[] = {0xFF, 0xFE, 0x00, 0x05, 'h', 'i', '!'};
  out.insert(out.end(), app15, app15 + sizeof app15);
  out.insert(out.end(), com, com + sizeof com);
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

bool has_16bit_quant_table(const std::vector<uint8_t> &jpeg) {
  for (size_t i = 0; i + 4 < jpeg.size(); i++)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDB && (jpeg[i + 4] >> 4) != 0) return true;
  return false;
}

// libjpeg-turbo decodes `reference_jpeg`, the splash decoder `jpeg`.
void compare(const char *name, const std::vector<uint8_t> &jpeg, const std::vector<uint8_t> &reference_jpeg) {
  Picture reference;
  ASSERT_TRUE(decode_turbo(reference_jpeg, &reference)) << name;
  Decoded ours = decode_splash(jpeg);
  ASSERT_EQ(ours.error, 0) << name;
  ASSERT_EQ(ours.result, 1) << name;
  ASSERT_EQ(ours.picture.width, reference.width);
  ASSERT_EQ(ours.picture.height, reference.height);
  ASSERT_EQ(ours.picture.channels, reference.channels);
  ASSERT_EQ(ours.picture.pixels.size(), reference.pixels.size());
  const int channels = reference.channels;
  int max_diff[3] = {0, 0, 0};
  double sum[3] = {0, 0, 0};
  for (size_t i = 0; i < reference.pixels.size(); i++) {
    int d = std::abs((int)ours.picture.pixels[i] - (int)reference.pixels[i]);
    max_diff[i % channels] = std::max(max_diff[i % channels], d);
    sum[i % channels] += d;
  }
  const double pixels = (double)reference.width * reference.height;
  std::printf("%-26s", name);
  for (int c = 0; c < channels; c++) std::printf("  %c max %d mean %.3f", "RGB"[c] ^ (channels == 1 ? 'R' ^ 'Y' : 0),
                                                  max_diff[c], sum[c] / pixels);
  std::printf("\n");
  // The means: rounding steps are rare on grey; on colour the zero point
  // alone shifts red and blue by 0.7 and 0.886 throughout.  Pictures of a
  // few pixels have no meaningful mean.
  const int bound = channels == 1 ? 1 : 4;
  for (int c = 0; c < channels; c++) {
    EXPECT_LE(max_diff[c], bound) << name << " channel " << c;
    if (pixels >= 200) EXPECT_LT(sum[c] / pixels, channels == 1 ? 0.1 : 1.25) << name << " channel " << c;
  }
}

TEST(SplashAccuracy, AgainstLibjpegTurbo) {
  for (const Case &c : kCases) {
    Picture source = c.photo ? photograph(c.width, c.height) : synthetic_picture(c.width, c.height, 7);
    if (source.width == 0) {
      std::printf("%-26s  skipped: python3-skimage's photographs are not installed\n", c.name);
      continue;
    }
    std::vector<uint8_t> jpeg = cjpeg(source, c.options);
    ASSERT_FALSE(jpeg.empty()) << c.name << ": cjpeg failed";
    if (std::string(c.name).find("16bit") != std::string::npos) {
      ASSERT_TRUE(has_16bit_quant_table(jpeg)) << c.name << ": cjpeg made no 16-bit table";
    }
    compare(c.name, jpeg, jpeg);
  }
}

TEST(SplashAccuracy, SegmentsAndGarbageBeforeSoi) {
  std::vector<uint8_t> jpeg = cjpeg(synthetic_picture(90, 70, 3), "-quality 85 -sample 2x2");
  ASSERT_FALSE(jpeg.empty());
  // libjpeg-turbo refuses garbage before SOI, so it decodes the plain stream.
  compare("h2v2_app15_com_garbage", with_segments_and_garbage(jpeg), jpeg);
  std::vector<uint8_t> grey = cjpeg(synthetic_picture(41, 33, 4), "-quality 85 -grayscale");
  compare("grey_app15_com_garbage", with_segments_and_garbage(grey), grey);
}

// The segment of a given marker code: offset of its 0xFF, or 0.
size_t find_segment(const std::vector<uint8_t> &jpeg, uint8_t code) {
  for (size_t i = 2; i + 3 < jpeg.size() && jpeg[i] == 0xFF;) {
    if (jpeg[i + 1] == code) return i;
    if (jpeg[i + 1] == 0xDA) break;
    i += 2 + ((size_t)jpeg[i + 2] << 8 | jpeg[i + 3]);
  }
  return 0;
}

std::vector<uint8_t> without_segment(std::vector<uint8_t> jpeg, uint8_t code) {
  size_t at = find_segment(jpeg, code);
  if (at) jpeg.erase(jpeg.begin() + (long)at, jpeg.begin() + (long)(at + 2 + ((size_t)jpeg[at + 2] << 8 | jpeg[at + 3])));
  return jpeg;
}

// Component identifiers 1, 2, 3 in the frame and scan headers.
std::vector<uint8_t> with_numbered_components(std::vector<uint8_t> jpeg) {
  size_t sof = find_segment(jpeg, 0xC0), sos = find_segment(jpeg, 0xDA);
  for (int c = 0; c < 3; c++) {
    jpeg[sof + 10 + 3 * c] = (uint8_t)(c + 1);
    jpeg[sos + 5 + 2 * c] = (uint8_t)(c + 1);
  }
  return jpeg;
}

std::vector<uint8_t> with_adobe_transform(std::vector<uint8_t> jpeg, uint8_t transform) {
  jpeg[find_segment(jpeg, 0xEE) + 15] = transform;
  return jpeg;
}

std::vector<uint8_t> with_jfif(std::vector<uint8_t> jpeg) {
  const uint8_t app0[] = {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  jpeg.insert(jpeg.begin() + 2, app0, app0 + sizeof app0);
  return jpeg;
}

// Three-component pictures coded as RGB (cjpeg -rgb: an Adobe segment
// with transform 0, components 'R', 'G', 'B', no JFIF) are painted
// without colour conversion, as djpeg paints them; the variants that
// leave one of the two signals, and those that common decoders read as
// YCbCr (JFIF present, Adobe transform 1), against djpeg too.  RGB
// samples differ by the transform's rounding alone: 1 at most.
TEST(SplashAccuracy, RgbCodedPicturesAgainstDjpeg) {
  const Picture source = synthetic_picture(75, 53, 11);
  const struct {
    const char *name;
    const char *options;
    std::vector<uint8_t> (*edit)(std::vector<uint8_t>);
    bool rgb;
  } cases[] = {
      {"rgb_444", "-rgb -quality 85", nullptr, true},
      {"rgb_444_restarts", "-rgb -quality 85 -restart 2B", nullptr, true},
      {"rgb_420", "-rgb -quality 85 -sample 2x2", nullptr, true},
      {"rgb_422", "-rgb -quality 85 -sample 2x1", nullptr, true},
      {"rgb_ids_only", "-rgb -quality 85", [](std::vector<uint8_t> j) { return without_segment(j, 0xEE); }, true},
      {"rgb_adobe_only", "-rgb -quality 85", with_numbered_components, true},
      {"rgb_under_jfif", "-rgb -quality 85", with_jfif, false},
      {"rgb_adobe_transform_1", "-rgb -quality 85", [](std::vector<uint8_t> j) { return with_adobe_transform(j, 1); }, false},
  };
  for (const auto &c : cases) {
    std::vector<uint8_t> jpeg = cjpeg(source, c.options);
    ASSERT_FALSE(jpeg.empty()) << c.name;
    ASSERT_NE(find_segment(jpeg, 0xEE), 0u) << c.name << ": cjpeg wrote no Adobe segment";
    if (c.edit) jpeg = c.edit(jpeg);
    Picture reference;
    ASSERT_TRUE(decode_djpeg(jpeg, &reference)) << c.name;
    Decoded ours = decode_splash(jpeg);
    ASSERT_EQ(ours.error, 0) << c.name;
    ASSERT_EQ(ours.result, 1) << c.name;
    ASSERT_EQ(ours.picture.pixels.size(), reference.pixels.size()) << c.name;
    int worst = 0;
    for (size_t i = 0; i < reference.pixels.size(); i++)
      worst = std::max(worst, std::abs((int)ours.picture.pixels[i] - (int)reference.pixels[i]));
    std::printf("%-26s  worst channel difference %d\n", c.name, worst);
    EXPECT_LE(worst, c.rgb ? 1 : 4) << c.name;
  }
}

}  // namespace
