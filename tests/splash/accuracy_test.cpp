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

}  // namespace
