// The decoder's memory and error path: the bump arena, terminate, and the
// two read-only public operations.
#include "jpeg_internal.h"

namespace jpeg {

uint8_t *alloc(uint32_t size, decoder_state *st) {
  uint8_t *block = st->arena_next;
  st->arena_next += size;
  return block;
}

uint8_t *alloc_aligned(uint32_t size, uint32_t align, decoder_state *st) {
  uintptr_t next = (uintptr_t)st->arena_next;
  st->arena_next += ((next + align - 1) & ~(uintptr_t)(align - 1)) - next;
  return alloc(size, st);
}

// Arena blocks live until the next picture overwrites them.
void free_all_blocks(decoder_state *) {}

bool terminate(int32_t code, decoder_state *st) {
  st->error_code = code;
  free_all_blocks(st);
  return false;
}

}  // namespace jpeg

extern "C" int32_t get_error_code(decoder_state *st) { return st->error_code; }

extern "C" void get_info(image_info *info, decoder_state *st) {
  info->width = st->image_width;
  info->height = st->image_height;
  info->components = st->frame_component_count;
  info->bytes_per_pixel = st->bytes_per_pixel;
  info->reserved = st->info_reserved;
}
