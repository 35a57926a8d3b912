// The splash entry: finds the picture container linked into the image,
// decodes it line by line and paints it into the frame buffer as
// 0x00RRGGBB words, then returns a status to the boot firmware.
#include "jpegdecoder.h"
#include "splash_layout.h"

#include <stddef.h>
#include <stdint.h>

static_assert(sizeof(decoder_state) <= ARENA_ADDRESS - DECODER_STATE_ADDRESS,
              "decoder_state must fit below the arena");
static_assert(ARENA_ADDRESS + JPEG_ARENA_SIZE <= 0x87800000u, "the arena must end below the frame buffer");

// Linker symbols: the data section's start and the end of the loaded image.
extern "C" uint8_t _fdata[];
extern "C" uint8_t _end[];

// The end of the loaded image as a word of the image itself: the program is
// linked once, and the image tool fills the image section afterwards and
// writes the new end here. Read through volatile so that it stays a word.
extern "C" __attribute__((used)) uint8_t *const volatile splash_image_end = _end;

namespace {

// Index of the first "NLAH" in [start, end), or -1.
int32_t find_container(const uint8_t *start, const uint8_t *end) {
  for (const uint8_t *p = start; end - p >= 4; p++)
    if (p[0] == 'N' && p[1] == 'L' && p[2] == 'A' && p[3] == 'H') return (int32_t)(p - start);
  return -1;
}

}  // namespace

extern "C" __attribute__((section(".text.start"))) int32_t _start() {
  uint32_t stride = *(volatile uint32_t *)LINE_LENGTH_REGISTER / 4;

  uint8_t *const end = splash_image_end;
  int32_t at = find_container(_fdata, end);
  if (at < 0) return 0;
  uint8_t *container = _fdata + at;
  // The length word is believed only as far as the image reaches: the
  // reader must never run past the section's end.
  uint32_t room = (uint32_t)(end - container);
  uint32_t length = 0;
  if (room >= 8) {
    length = (uint32_t)container[4] | (uint32_t)container[5] << 8 | (uint32_t)container[6] << 16 |
             (uint32_t)container[7] << 24;
    if (length > room - 8) length = room - 8;
  }

  decoder_state *st = (decoder_state *)DECODER_STATE_ADDRESS;
  jpeg_decoder(container + 8, (int32_t)length, (uint8_t *)ARENA_ADDRESS, st);
  if (get_error_code(st) != 0) return get_error_code(st);
  if (begin(st) != 0) return get_error_code(st);
  image_info info;
  get_info(&info, st);
  // The decoder converts each colour line straight into the frame buffer.
  use_word_pixels(st);

  volatile uint32_t *pixel = (volatile uint32_t *)FRAME_BUFFER_ADDRESS;
  volatile uint32_t *const limit = pixel + FRAME_BUFFER_SIZE / 4;  // whole pixels only
  uint32_t width = (uint32_t)info.width;
  // Where each line starts: stride pixels after the one before, or right
  // after it when the stride is no wider than the picture.
  const uint32_t pitch = width < stride ? stride : width;
  for (;;) {
    // Lines past the frame buffer's end are not painted, and a line that
    // reaches it is cut there; once nothing fits, the picture is done.
    // A grey picture's lines are consumed, and nothing painted.
    uint32_t count = info.components == 3 ? width : 0;
    if ((uint32_t)(limit - pixel) < count) count = (uint32_t)(limit - pixel);
    volatile uint32_t *next = pixel + pitch;
    uint32_t next_count = 0;
    if (count == width && (uint32_t)(limit - pixel) > pitch) {
      next_count = (uint32_t)(limit - next);
      if (next_count > width) next_count = width;
    }
    if (decode_pixels((uint32_t *)pixel, (int32_t)count, (uint32_t *)next, (int32_t)next_count, st) != 0) return 0;
    if (info.components != 3) continue;
    pixel += count;
    if (pixel == limit) return 0;
    if (width < stride) {
      uint32_t gap = stride - width;
      if ((uint32_t)(limit - pixel) <= gap) return 0;
      pixel += gap;
    }
  }
}
