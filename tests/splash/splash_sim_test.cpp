// The built splash program in the board simulator: its picture container
// is replaced in memory by test pictures, and the frame buffer compared
// with what the host build of the decoder delivers.
#include "board.h"
#include "fixtures.h"
#include "jpegdecoder.h"
#include "stream_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

constexpr uint32_t kImage = 0x800C5000;       // the image section
constexpr uint32_t kFrameBuffer = 0xA7800000;
constexpr uint32_t kFrameBufferSize = 720 * 576 * 4;  // the program's build-time size
constexpr uint32_t kFill = 0x5A5A5A5A;        // frame-buffer contents before the run

// End of the loaded image: the image section holds exactly the container.
uint32_t image_end() { return kImage + (uint32_t)read_file(SPLASH_CONTAINER).size(); }

std::vector<uint8_t> container(const std::vector<uint8_t> &jpeg, uint32_t length) {
  std::vector<uint8_t> c = {'N', 'L', 'A', 'H', (uint8_t)length, (uint8_t)(length >> 8), (uint8_t)(length >> 16),
                            (uint8_t)(length >> 24)};
  c.insert(c.end(), jpeg.begin(), jpeg.end());
  return c;
}

struct SplashRun {
  board::Result result;
  std::vector<uint32_t> fb;  // the frame buffer, in words
  uint64_t fb_writes = 0;
};

// Runs splash.elf with `image` written over the start of its image section
// the frame buffer filled with kFill first.
SplashRun run_splash(const std::vector<uint8_t> &image, uint32_t line_length, uint32_t fb_size = kFrameBufferSize) {
  board::Config config;
  config.line_length = line_length;
  config.frame_buffer_size = fb_size;
  board::Board b(config);
  std::string error;
  EXPECT_TRUE(b.load_elf(SPLASH_ELF, &error)) << error;
  if (!image.empty()) EXPECT_TRUE(b.write(kImage, image.data(), (uint32_t)image.size()));
  std::vector<uint32_t> fill(fb_size / 4, kFill);
  EXPECT_TRUE(b.write(kFrameBuffer, fill.data(), fb_size));
  SplashRun r;
  r.result = b.run();
  r.fb.resize(fb_size / 4);
  EXPECT_TRUE(b.read(kFrameBuffer, r.fb.data(), fb_size));
  r.fb_writes = b.frame_buffer_writes();
  return r;
}

void expect_untouched(const SplashRun &r, size_t from = 0) {
  for (size_t i = from; i < r.fb.size(); i++) ASSERT_EQ(r.fb[i], kFill) << "word " << i;
}

// The host decoder's lines as frame-buffer words.
std::vector<std::vector<uint32_t>> host_lines(const std::vector<uint8_t> &jpeg) {
  Decoded d = decode_splash(jpeg);
  std::vector<std::vector<uint32_t>> lines;
  for (int y = 0; y < d.lines; y++) {
    std::vector<uint32_t> line;
    for (int x = 0; x < d.picture.width; x++) {
      const uint8_t *p = &d.picture.pixels[((size_t)y * d.picture.width + x) * 3];
      line.push_back((uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2]);
    }
    lines.push_back(line);
  }
  return lines;
}

TEST(SplashProgram, DefaultPicturePaintsWhatTheHostDecodes) {
  SplashRun r = run_splash({}, 2880);
  ASSERT_EQ(r.result.stop, board::Stop::Return) << r.result.fault;
  EXPECT_EQ(r.result.status, 0);
  std::vector<uint8_t> nlah = read_file(SPLASH_CONTAINER);
  auto lines = host_lines(std::vector<uint8_t>(nlah.begin() + 8, nlah.end()));
  ASSERT_EQ(lines.size(), 576u);
  for (size_t y = 0; y < 576; y++)
    ASSERT_TRUE(std::equal(lines[y].begin(), lines[y].end(), r.fb.begin() + (long)(y * 720))) << "line " << y;
  EXPECT_EQ(r.fb_writes, 720u * 576u);
}

TEST(SplashProgram, StrideWiderThanThePicture) {
  // 53 pixels wide, in every layout (and RGB-coded); a register value of
  // 403 bytes is a stride of 100 pixels (the remainder dropped).
  for (const char *options : {"-quality 85 -sample 2x2 -restart 2B", "-quality 85 -sample 1x1", "-quality 85 -sample 2x1",
                              "-quality 85 -sample 1x2", "-rgb -quality 85 -sample 2x2"}) {
    std::vector<uint8_t> jpeg = cjpeg(synthetic_picture(53, 37, 11), options);
    SplashRun r = run_splash(container(jpeg, (uint32_t)jpeg.size()), 403);
    ASSERT_EQ(r.result.stop, board::Stop::Return) << r.result.fault;
    EXPECT_EQ(r.result.status, 0);
    auto lines = host_lines(jpeg);
    ASSERT_EQ(lines.size(), 37u);
    for (size_t y = 0; y < 37; y++) {
      for (size_t x = 0; x < 100; x++) {
        uint32_t expected = x < 53 ? lines[y][x] : kFill;
        ASSERT_EQ(r.fb[y * 100 + x], expected) << options << " line " << y << " pixel " << x;
      }
    }
    expect_untouched(r, 37 * 100);
    EXPECT_EQ(r.fb_writes, 53u * 37u) << options;
  }
}

TEST(SplashProgram, NarrowStridePaintsLinesBackToBack) {
  std::vector<uint8_t> jpeg = cjpeg(synthetic_picture(40, 9, 12), "-quality 85 -sample 1x1");
  SplashRun r = run_splash(container(jpeg, (uint32_t)jpeg.size()), 16);
  ASSERT_EQ(r.result.status, 0);
  auto lines = host_lines(jpeg);
  for (size_t y = 0; y < 9; y++)
    ASSERT_TRUE(std::equal(lines[y].begin(), lines[y].end(), r.fb.begin() + (long)(y * 40))) << y;
  expect_untouched(r, 9 * 40);
}

TEST(SplashProgram, GreyPicturePaintsNothing) {
  std::vector<uint8_t> jpeg = cjpeg(synthetic_picture(64, 48, 13), "-quality 85 -grayscale");
  SplashRun r = run_splash(container(jpeg, (uint32_t)jpeg.size()), 2880);
  ASSERT_EQ(r.result.stop, board::Stop::Return);
  EXPECT_EQ(r.result.status, 0);
  EXPECT_EQ(r.fb_writes, 0u);
  expect_untouched(r);
}

TEST(SplashProgram, RefusedPicturesReturnTheirCode) {
  const struct {
    const char *name;
    std::vector<uint8_t> jpeg;
    int32_t status;
  } cases[] = {
      {"progressive", cjpeg(synthetic_picture(32, 32, 1), "-quality 85 -progressive"), -218},
      {"12-bit", StreamBuilder().soi().sof(0xC1, 8, 8, {{1, 0x11, 0}}, 12).eoi().bytes, -205},
      {"4 components", StreamBuilder().soi().sof(0xC0, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}, {4, 0x11, 0}}).eoi().bytes, -225},
  };
  for (const auto &c : cases) {
    SplashRun r = run_splash(container(c.jpeg, (uint32_t)c.jpeg.size()), 2880);
    ASSERT_EQ(r.result.stop, board::Stop::Return) << c.name;
    EXPECT_EQ(r.result.status, c.status) << c.name;
    EXPECT_EQ(r.fb_writes, 0u) << c.name;
  }
}

TEST(SplashProgram, NoContainerTouchesNothing) {
  // The magic is overwritten; nothing else in the image says "NLAH".
  std::vector<uint8_t> nlah = read_file(SPLASH_CONTAINER);
  ASSERT_EQ(std::search(nlah.begin() + 1, nlah.end(), nlah.begin(), nlah.begin() + 4), nlah.end());
  SplashRun r = run_splash({'n', 'o', 'n', 'e'}, 2880);
  ASSERT_EQ(r.result.stop, board::Stop::Return);
  EXPECT_EQ(r.result.status, 0);
  EXPECT_EQ(r.fb_writes, 0u);
}

TEST(SplashProgram, ErrorMidPictureKeepsThePaintedLines) {
  // 8 x 24, 4:4:4, three MCU rows: the first decodes (every block DC 0,
  // EOB), the second's first block has four ZRLs: -227 after 8 lines.
  StreamBuilder s;
  s.soi().dqt(0, 1).sof(0xC0, 8, 24, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}});
  s.dht(0x00, {1}, {0x00}).dht(0x10, {0, 2}, {0x00, 0xF0});
  BitWriter w;
  for (int b = 0; b < 3; b++) w.put(0, 1).put(0, 2);             // DC 0, EOB
  w.put(0, 1).put(1, 2).put(1, 2).put(1, 2).put(1, 2);          // DC 0, ZRL x 4
  s.sos({{1, 0x00}, {2, 0x00}, {3, 0x00}}).raw(w.finish()).eoi();
  SplashRun r = run_splash(container(s.bytes, (uint32_t)s.bytes.size()), 32);
  ASSERT_EQ(r.result.stop, board::Stop::Return);
  EXPECT_EQ(r.result.status, 0);
  for (size_t i = 0; i < 8 * 8; i++) ASSERT_EQ(r.fb[i], 0x00817F81u) << i;  // Y, Cb, Cr 128: the zero point 127.5 gives 129, 127, 129
  expect_untouched(r, 8 * 8);
}

TEST(SplashProgram, ReaderStopsAtTheImageEnd) {
  // A container at the very end of the image whose length word claims far
  // more: its stream stops between frame and scan headers (-216).  Past
  // the image end lies a progressive frame header; reading it would give
  // -218.
  std::vector<uint8_t> headers = StreamBuilder().soi().dqt(0, 1).sof(0xC0, 8, 8, {{1, 0x11, 0}}).bytes;
  std::vector<uint8_t> tail = container(headers, 0x7FFFFFFF);
  uint32_t at = image_end() - (uint32_t)tail.size();
  std::vector<uint8_t> past = StreamBuilder().sof(0xC2, 8, 8, {{1, 0x11, 0}}).bytes;
  // The real container is hidden so that the one at the end is found.
  board::Config config;
  SplashRun cut = [&] {
    board::Board b(config);
    std::string error;
    EXPECT_TRUE(b.load_elf(SPLASH_ELF, &error)) << error;
    const uint8_t none[] = {'n', 'o', 'n', 'e'};
    EXPECT_TRUE(b.write(kImage, none, 4));
    EXPECT_TRUE(b.write(at, tail.data(), (uint32_t)tail.size()));
    EXPECT_TRUE(b.write(image_end(), past.data(), (uint32_t)past.size()));
    SplashRun out;
    out.result = b.run();
    out.fb_writes = b.frame_buffer_writes();
    return out;
  }();
  ASSERT_EQ(cut.result.stop, board::Stop::Return) << cut.result.fault;
  EXPECT_EQ(cut.result.status, -216);
  EXPECT_EQ(cut.fb_writes, 0u);
}

TEST(SplashProgram, NothingIsPaintedPastTheFrameBuffer) {
  // 720 x 576 at a stride of 1000 pixels needs 2.3 MB; the program knows
  // its frame buffer holds 1658880 bytes and the simulator backs no more,
  // so a store past it would fault.
  std::vector<uint8_t> nlah = read_file(SPLASH_CONTAINER);
  SplashRun r = run_splash({}, 4000, kFrameBufferSize);
  ASSERT_EQ(r.result.stop, board::Stop::Return) << r.result.fault;
  EXPECT_EQ(r.result.status, 0);
  auto lines = host_lines(std::vector<uint8_t>(nlah.begin() + 8, nlah.end()));
  const size_t full_lines = kFrameBufferSize / 4 / 1000;  // 414, then 720 pixels of line 414
  for (size_t y = 0; y <= full_lines; y++)
    ASSERT_TRUE(std::equal(lines[y].begin(), lines[y].end(), r.fb.begin() + (long)(y * 1000))) << "line " << y;
  EXPECT_EQ(r.fb_writes, (full_lines + 1) * 720u);
}

}  // namespace
