// jpegtool IN.jpg OUT.png: decodes a picture with the host build of the
// splash decoder and writes it as PNG, so that it can be checked before it
// goes into an image.  On failure prints the error code and its meaning.
#include "jpegdecoder.h"
#include "read_file.h"

#include <png.h>

#include <cstdio>
#include <vector>

static bool write_png(const char *path, int width, int height, int channels, const std::vector<uint8_t> &pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = (png_uint_32)width;
  image.height = (png_uint_32)height;
  image.format = channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  return png_image_write_to_file(&image, path, 0, pixels.data(), width * channels, nullptr) != 0;
}

static int fail(int32_t code) {
  std::fprintf(stderr, "jpegtool: decoding failed: error %d: %s\n", (int)code, jpeg_error_text(code));
  return 1;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: jpegtool IN.jpg OUT.png\n");
    return 2;
  }
  std::vector<uint8_t> data;
  if (!read_file(argv[1], &data)) {
    std::perror(argv[1]);
    return 1;
  }
  static decoder_state st;
  static std::vector<uint8_t> arena(JPEG_ARENA_SIZE + 8);
  uint8_t *aligned = arena.data() + ((8 - (uintptr_t)arena.data() % 8) % 8);
  jpeg_decoder(data.data(), (int32_t)data.size(), aligned, &st);
  if (get_error_code(&st) != 0 || begin(&st) != 0) return fail(get_error_code(&st));
  image_info info;
  get_info(&info, &st);
  int channels = info.components == 3 ? 3 : 1;
  std::vector<uint8_t> pixels;
  pixels.reserve((size_t)info.width * info.height * channels);
  uint8_t *line;
  int32_t length;
  int32_t r;
  while ((r = decode(&line, &length, &st)) == 0) {
    for (int32_t x = 0; x < info.width; x++)
      for (int c = 0; c < channels; c++) pixels.push_back(line[x * info.bytes_per_pixel + c]);
  }
  if (r < 0) return fail(get_error_code(&st));
  if (!write_png(argv[2], info.width, info.height, channels, pixels)) {
    std::fprintf(stderr, "jpegtool: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
