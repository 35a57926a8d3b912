// Decode throughput of the splash decoder's host build against
// libjpeg-turbo (accurate integer IDCT, nearest-neighbour chroma) and
// stb_image, on the same files in the same run.
//
//   splash_bench --scale IN.png WIDTH HEIGHT OUT.ppm   make a source picture
//   splash_bench [--turbo-only] FILE.jpg...            one line per file:
//       name megapixels splash_mpix_s turbo_mpix_s stb_mpix_s
#include "jpegdecoder.h"
#include "read_file.h"

#include <png.h>
#include <turbojpeg.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#include <stb/stb_image.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> read_file(const char *path) {
  std::vector<uint8_t> data;
  // The leading :: selects the function from read_file.h instead of this one. A failed read gives
  // an empty vector, which main then reports as not a JPEG file.
  if (!::read_file(path, &data)) data.clear();
  return data;
}

// Bilinear scaling of a PNG photograph into a binary PPM.
int scale(const char *in, int width, int height, const char *out) {
  png_image image{};
  // libpng's simplified API rejects an image whose version field is not set.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, in)) return 1;
  // Must be set before PNG_IMAGE_SIZE, which derives the bytes per pixel from it; libpng converts
  // other PNG formats to these three channels.
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> src(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, src.data(), 0, nullptr)) return 1;
  const int sw = (int)image.width, sh = (int)image.height;
  FILE *f = std::fopen(out, "wb");
  if (!f) return 1;
  std::fprintf(f, "P6\n%d %d\n255\n", width, height);
  std::vector<uint8_t> line((size_t)width * 3);
  for (int y = 0; y < height; y++) {
    // Source row in 1/256 steps, with the first and last rows of both pictures aligned. From 101
    // rows to 201, y = 1 gives 128, halfway between rows 0 and 1. The divisor requires a height of
    // at least 2, and likewise for the width below.
    int fy = (int)((int64_t)y * (sh - 1) * 256 / (height - 1));
    // On the last line y0 is already the last source row, so y1 is clamped to it instead of
    // reading past the picture.
    int y0 = fy >> 8, y1 = std::min(y0 + 1, sh - 1), wy = fy & 255;
    for (int x = 0; x < width; x++) {
      int fx = (int)((int64_t)x * (sw - 1) * 256 / (width - 1));
      int x0 = fx >> 8, x1 = std::min(x0 + 1, sw - 1), wx = fx & 255;
      for (int c = 0; c < 3; c++) {
        auto at = [&](int xx, int yy) { return (int)src[((size_t)yy * sw + xx) * 3 + c]; };
        int top = at(x0, y0) * (256 - wx) + at(x1, y0) * wx;
        int bottom = at(x0, y1) * (256 - wx) + at(x1, y1) * wx;
        // Each pair of weights adds up to 256, so the sum is scaled by 65536; adding 32768 rounds
        // to nearest. Four samples of 255 give 255 again.
        line[(size_t)x * 3 + c] = (uint8_t)((top * (256 - wy) + bottom * wy + 32768) >> 16);
      }
    }
    std::fwrite(line.data(), 1, line.size(), f);
  }
  return std::fclose(f) == 0 ? 0 : 1;
}

// Seconds per call: the best of several rounds of at least 0.2 s each.
double time_per_call(const std::function<bool()> &call) {
  // Returns -1 as soon as one call fails, which main tells apart from 0, its mark for a decoder
  // that was not run.
  double best = 1e9;
  for (int round = 0; round < 5; round++) {
    int calls = 0;
    auto start = std::chrono::steady_clock::now();
    double elapsed;
    do {
      if (!call()) return -1;
      calls++;
      elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (elapsed < 0.2);
    best = std::min(best, elapsed / calls);
  }
  return best;
}

}  // namespace

// Runs the decoders in turn on each file. The decoder state, arena and turbo handle are created
// once and reused, so their allocation is not timed.
int main(int argc, char **argv) {
  if (argc == 6 && std::strcmp(argv[1], "--scale") == 0) return scale(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
  bool turbo_only = argc > 1 && std::strcmp(argv[1], "--turbo-only") == 0;
  auto st = std::make_unique<decoder_state>();
  // 64-bit elements give the arena 8-byte alignment, and the extra one makes up for the remainder
  // that the division drops.
  std::vector<uint64_t> arena(JPEG_ARENA_SIZE / 8 + 1);
  tjhandle tj = tjInitDecompress();
  for (int i = turbo_only ? 2 : 1; i < argc; i++) {
    const std::vector<uint8_t> file = read_file(argv[i]);
    std::vector<uint8_t> work = file;
    int width, height, subsampling, colorspace;
    if (tjDecompressHeader3(tj, file.data(), file.size(), &width, &height, &subsampling, &colorspace) != 0) {
      std::fprintf(stderr, "%s: not a JPEG file\n", argv[i]);
      return 1;
    }
    // A grey file is decoded to one channel by both libraries, which then do no colour conversion;
    // `out` has room for three channels either way.
    const bool grey = subsampling == TJSAMP_GRAY;
    std::vector<uint8_t> out((size_t)width * height * 3);
    double splash = 0, stb = 0;
    if (!turbo_only) {
      splash = time_per_call([&] {
        // Without a fresh copy, later calls would decode altered input. The copy counts towards
        // the splash time.
        std::memcpy(work.data(), file.data(), file.size());  // the reader writes into its input
        jpeg_decoder(work.data(), (int32_t)work.size(), (uint8_t *)arena.data(), st.get());
        if (get_error_code(st.get()) != 0 || begin(st.get()) != 0) return false;
        uint8_t *line;
        int32_t length;
        int32_t r;
        // Each call yields a line and returns 0 while decoding goes on; 1 is the normal end, and
        // any other value makes the measurement fail.
        while ((r = decode(&line, &length, st.get())) == 0) {}
        return r == 1;
      });
      stb = time_per_call([&] {
        int w, h, n;
        stbi_uc *pixels = stbi_load_from_memory(file.data(), (int)file.size(), &w, &h, &n, grey ? 1 : 3);
        // Freed inside the timed call, since stb_image allocates a new picture each time, while
        // turbo writes into the reused `out`.
        stbi_image_free(pixels);
        return pixels != nullptr;
      });
    }
    double turbo = time_per_call([&] {
      // A pitch of 0 means rows packed without padding.
      return tjDecompress2(tj, file.data(), file.size(), out.data(), width, 0, height, grey ? TJPF_GRAY : TJPF_RGB,
                           TJFLAG_ACCURATEDCT | TJFLAG_FASTUPSAMPLE) == 0;
    });
    // With --turbo-only the other two times stay 0, which passes this test and prints as a rate of
    // 0.
    if (splash < 0 || turbo < 0 || stb < 0) {
      std::fprintf(stderr, "%s: a decoder refused the file\n", argv[i]);
      return 1;
    }
    // A 1920 x 1080 picture is 2.0736 megapixels; at 0.01 s per call that prints as 207.36.
    const double mpix = (double)width * height / 1e6;
    const char *name = std::strrchr(argv[i], '/');
    std::printf("%s %.4f %.2f %.2f %.2f\n", name ? name + 1 : argv[i], mpix, splash > 0 ? mpix / splash : 0,
                mpix / turbo, stb > 0 ? mpix / stb : 0);
  }
  tjDestroy(tj);
  return 0;
}
