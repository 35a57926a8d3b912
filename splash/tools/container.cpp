// Wraps a JPEG file into the splash picture container: "NLAH", the data
// length as a little-endian 32-bit word, the data.  The picture is first
// decoded with the host build of the splash decoder, so that a file the
// program would refuse never goes into an image.
#include "jpegdecoder.h"
#include "read_file.h"

#include <cstdio>
#include <vector>

// Decodes every line; 0 or the decoder's error code.
static int32_t check_picture(std::vector<uint8_t> data) {
  static decoder_state st;
  static uint8_t arena[JPEG_ARENA_SIZE] __attribute__((aligned(8)));
  jpeg_decoder(data.data(), (int32_t)data.size(), arena, &st);
  if (get_error_code(&st) != 0 || begin(&st) != 0) return get_error_code(&st);
  uint8_t *line;
  int32_t length;
  int32_t r;
  while ((r = decode(&line, &length, &st)) == 0) {}
  return r < 0 ? get_error_code(&st) : 0;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PICTURE.jpg CONTAINER.bin\n", argv[0]);
    return 2;
  }
  std::vector<uint8_t> data;
  if (!read_file(argv[1], &data)) {
    std::perror(argv[1]);
    return 1;
  }
  int32_t code = check_picture(data);
  if (code != 0) {
    std::fprintf(stderr, "%s: the splash decoder refuses this picture: %d (%s)\n", argv[1], (int)code,
                 jpeg_error_text(code));
    return 1;
  }
  uint32_t length = (uint32_t)data.size();
  uint8_t header[8] = {'N', 'L', 'A', 'H', (uint8_t)length, (uint8_t)(length >> 8), (uint8_t)(length >> 16),
                       (uint8_t)(length >> 24)};
  FILE *out = std::fopen(argv[2], "wb");
  if (!out || std::fwrite(header, 1, 8, out) != 8 || std::fwrite(data.data(), 1, data.size(), out) != data.size() ||
      std::fclose(out) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
