// libFuzzer target: the splash decoder on any input, every line decoded.
// The data is copied into a buffer of exactly its size so that a read past
// it is caught by the address sanitizer; the arena is checked to stay
// within JPEG_ARENA_SIZE.
#include "jpegdecoder.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static decoder_state *st = new decoder_state;
  static uint64_t *arena = new uint64_t[JPEG_ARENA_SIZE / 8];
  std::unique_ptr<uint8_t[]> input(new uint8_t[size ? size : 1]);
  std::memcpy(input.get(), data, size);
  uint8_t *start = (uint8_t *)arena;
  jpeg_decoder(input.get(), (int32_t)size, start, st);
  if (get_error_code(st) == 0 && begin(st) == 0) {
    image_info info;
    get_info(&info, st);
    uint8_t *line;
    int32_t length;
    int32_t lines = 0;
    uint32_t sum = 0;
    while (decode(&line, &length, st) == 0) {
      if (length != info.width * info.bytes_per_pixel) std::abort();
      // Touch every delivered byte, so that a line outside the arena shows.
      for (int32_t i = 0; i < length; i++) sum += line[i];
      lines++;
    }
    if (get_error_code(st) == 0 && lines != info.height) std::abort();
    (void)sum;
  }
  if (st->arena_next - start > (long)JPEG_ARENA_SIZE) std::abort();
  return 0;
}
