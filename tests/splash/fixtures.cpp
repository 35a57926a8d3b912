/*
 * Builds test pictures, turns them into JPEG streams by running cjpeg, and decodes streams three
 * ways so that the results can be compared. Pictures and streams pass between the functions by
 * value as tightly packed samples, with no global state. The steps that use command-line tools
 * exchange data through temporary files, which are unlinked before returning. Failure shows as an
 * empty picture or vector, a false return, or a nonzero error in Decoded.
 */
#include "fixtures.h"
#include "read_file.h"

#include "jpegdecoder.h"

#include <png.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

// Depends only on its arguments: the generator state wraps modulo 2^32, so a seed reproduces the
// same picture everywhere.
Picture synthetic_picture(int width, int height, uint32_t seed) {
  Picture p{width, height, 3, std::vector<uint8_t>((size_t)width * height * 3)};
  uint32_t state = seed * 2654435761u + 1;
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      state = state * 1664525u + 1013904223u;
      uint8_t *px = &p.pixels[((size_t)y * width + x) * 3];
      // Takes the top five bits, since the low bits of such a generator repeat quickly. The range
      // is -16 to 15, which is why the sums below are clamped.
      int noise = (int)(state >> 27) - 16;
      int r = x * 255 / (width > 1 ? width - 1 : 1);
      int g = y * 255 / (height > 1 ? height - 1 : 1);
      int b = ((x / 7 + y / 5) & 1) ? 220 : 30;
      // Diagonal stripes three pixels wide replace the colour with a grey that contrasts with the
      // checkerboard: 220 becomes 35, 30 becomes 225.
      if ((x + y) % 23 < 3) r = g = b = 255 - b;
      px[0] = (uint8_t)std::min(255, std::max(0, r + noise));
      px[1] = (uint8_t)std::min(255, std::max(0, g - noise));
      px[2] = (uint8_t)std::min(255, std::max(0, b + noise / 2));
    }
  }
  return p;
}

Picture photograph(int width, int height, const std::string &name) {
  Picture out;
  const std::string path = "/usr/lib/python3/dist-packages/skimage/data/" + name;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
  // Must be set after the header is read and before PNG_IMAGE_SIZE, which computes the buffer size
  // from it; libpng then converts to three bytes per pixel.
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> source(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, source.data(), 0, nullptr)) return out;
  // Bilinear scaling keeps the picture's texture photographic.
  out = Picture{width, height, 3, std::vector<uint8_t>((size_t)width * height * 3)};
  const int sw = (int)image.width, sh = (int)image.height;
  for (int y = 0; y < height; y++) {
    // Source position with 8 fraction bits, computed in 64 bits so the product cannot overflow.
    // With sh 512 and height 100, y = 99 gives 130816, so y0 is 511, wy is 0 and y1 is clamped to
    // 511.
    int fy = (int)((int64_t)y * (sh - 1) * 256 / (height > 1 ? height - 1 : 1));
    int y0 = fy >> 8, y1 = std::min(y0 + 1, sh - 1), wy = fy & 255;
    for (int x = 0; x < width; x++) {
      int fx = (int)((int64_t)x * (sw - 1) * 256 / (width > 1 ? width - 1 : 1));
      int x0 = fx >> 8, x1 = std::min(x0 + 1, sw - 1), wx = fx & 255;
      for (int c = 0; c < 3; c++) {
        auto at = [&](int xx, int yy) { return (int)source[((size_t)yy * sw + xx) * 3 + c]; };
        int top = at(x0, y0) * (256 - wx) + at(x1, y0) * wx;
        int bottom = at(x0, y1) * (256 - wx) + at(x1, y1) * wx;
        // The two weight pairs each sum to 256, so the total is scaled by 65536; adding 32768
        // rounds to nearest.
        out.pixels[((size_t)y * width + x) * 3 + c] = (uint8_t)((top * (256 - wy) + bottom * wy + 32768) >> 16);
      }
    }
  }
  return out;
}

std::vector<uint8_t> read_file(const std::string &path) {
  std::vector<uint8_t> data;
  // The two-argument overload does the reading. A failed read and an empty file both come back as
  // an empty vector.
  if (!::read_file(path.c_str(), &data)) data.clear();
  return data;
}

std::vector<uint8_t> cjpeg(const Picture &picture, const std::string &options) {
  char in_name[] = "/tmp/splash-test-XXXXXX";
  // mkstemp writes the chosen name into the array, so it must be modifiable.
  int fd = mkstemp(in_name);
  if (fd < 0) return {};
  FILE *f = fdopen(fd, "wb");
  std::fprintf(f, "%s\n%d %d\n255\n", picture.channels == 3 ? "P6" : "P5", picture.width, picture.height);
  std::fwrite(picture.pixels.data(), 1, picture.pixels.size(), f);
  // Closing flushes the buffered samples, which must happen before cjpeg opens the file.
  std::fclose(f);
  const std::string out_name = std::string(in_name) + ".jpg";
  const std::string command = "cjpeg " + options + " -outfile " + out_name + " " + in_name;
  int status = std::system(command.c_str());
  std::vector<uint8_t> data;
  if (status == 0) data = read_file(out_name);
  unlink(in_name);
  unlink(out_name.c_str());
  return data;
}

Decoded decode_splash(std::vector<uint8_t> data) {
  Decoded d;
  auto st = std::make_unique<decoder_state>();
  // 64-bit elements give the arena 8-byte alignment, and the extra one covers the remainder lost
  // in the division.
  std::vector<uint64_t> arena(JPEG_ARENA_SIZE / 8 + 1);
  jpeg_decoder(data.data(), (int32_t)data.size(), (uint8_t *)arena.data(), st.get());
  d.error = get_error_code(st.get());
  if (d.error != 0) return d;
  if (begin(st.get()) != 0) {
    d.error = get_error_code(st.get());
    return d;
  }
  image_info info;
  get_info(&info, st.get());
  d.picture.width = info.width;
  d.picture.height = info.height;
  d.picture.channels = info.components == 3 ? 3 : 1;
  uint8_t *line;
  int32_t length;
  // The first nonzero result ends the loop and stays in d.result. After an early stop, pixels
  // holds only the delivered lines, fewer than height implies.
  while ((d.result = decode(&line, &length, st.get())) == 0) {
    d.lines++;
    for (int x = 0; x < info.width; x++)
      for (int c = 0; c < d.picture.channels; c++) d.picture.pixels.push_back(line[x * info.bytes_per_pixel + c]);
  }
  d.error = get_error_code(st.get());
  return d;
}

bool decode_turbo(const std::vector<uint8_t> &data, Picture *out) {
  tjhandle handle = tjInitDecompress();
  int width, height, subsampling, colorspace;
  bool ok = tjDecompressHeader3(handle, data.data(), data.size(), &width, &height, &subsampling, &colorspace) == 0;
  if (ok) {
    int grey = subsampling == TJSAMP_GRAY;
    *out = Picture{width, height, grey ? 1 : 3, std::vector<uint8_t>((size_t)width * height * (grey ? 1 : 3))};
    // Pitch 0 means rows without padding, matching Picture. The flags correspond to djpeg's -dct
    // int -nosmooth below.
    ok = tjDecompress2(handle, data.data(), data.size(), out->pixels.data(), width, 0, height,
                       grey ? TJPF_GRAY : TJPF_RGB, TJFLAG_ACCURATEDCT | TJFLAG_FASTUPSAMPLE) == 0;
  }
  tjDestroy(handle);
  return ok;
}

bool decode_djpeg(const std::vector<uint8_t> &data, Picture *out) {
  char in_name[] = "/tmp/splash-djpeg-XXXXXX";
  int fd = mkstemp(in_name);
  if (fd < 0) return false;
  FILE *f = fdopen(fd, "wb");
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
  const std::string out_name = std::string(in_name) + ".pnm";
  const std::string command = "djpeg -dct int -nosmooth -pnm -outfile " + out_name + " " + in_name + " 2>/dev/null";
  bool ok = std::system(command.c_str()) == 0;
  std::vector<uint8_t> pnm = ok ? read_file(out_name) : std::vector<uint8_t>();
  unlink(in_name);
  unlink(out_name.c_str());
  // "P6" or "P5", width, height, 255, one whitespace byte, the samples.
  int width = 0, height = 0, maxval = 0, header = 0;
  char kind = 0;
  // %n stores the offset just past maxval but does not count towards the 4 conversions.
  if (pnm.size() < 2 || std::sscanf((const char *)pnm.data(), "P%c %d %d %d%n", &kind, &width, &height, &maxval, &header) != 4)
    return false;
  const int channels = kind == '6' ? 3 : 1;
  const size_t size = (size_t)width * height * channels;
  // For "P6", "2 2" and "255" on separate lines, header is 10, the samples start at 11 and take 12
  // bytes, so at least 23 are required.
  if (maxval != 255 || pnm.size() < (size_t)header + 1 + size) return false;
  *out = Picture{width, height, channels, std::vector<uint8_t>(pnm.begin() + header + 1, pnm.begin() + header + 1 + (long)size)};
  return true;
}
