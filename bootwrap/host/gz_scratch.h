/* Memory for unpacking whole gzip members on the host with the wrapper's
   decoder: a 4 GiB destination (the most a 32-bit ISIZE describes) and the
   decoder's 16 MiB heap, reserved once and committed page by page as the
   decoder touches them. Used by the gunzip command and the image tool. */
#ifndef BOOTWRAP_GZ_SCRATCH_H
#define BOOTWRAP_GZ_SCRATCH_H

#include <string>

#include "gz_host.h"

struct gz_scratch {
  uint8_t *dest = nullptr;
  size_t dest_capacity = 0;
  void *heap = nullptr;
  size_t heap_size = 0;
};

/* The n bytes at p start with a gzip member's magic, as the wrapper's
   decoder takes it (0x1F and 0x8B, or the older 0x9E). */
[[nodiscard]] inline bool gz_starts_member(const uint8_t *p, size_t n) {
  return n >= 2 && p[0] == 0x1F && (p[1] == 0x8B || p[1] == 0x9E);
}

/* False when the address space cannot be reserved. */
[[nodiscard]] bool gz_scratch_reserve(gz_scratch *s);

/* Unpacks the member at the start of src (length bytes) into s.dest. */
[[nodiscard]] gz_host_result gz_scratch_unpack(const gz_scratch &s, const uint8_t *src, uint32_t length);

/* The same in bounded memory, every finished byte to sink (see
   gz_host_unpack_to). */
[[nodiscard]] gz_host_result gz_scratch_unpack_to(const gz_scratch &s, const uint8_t *src, uint32_t length,
                                                  gz_host_sink sink, void *sink_arg, bool src_disposable);

/* A result's reason as one line: the wrapper's message without the line
   feeds some of its messages carry, or the harness bound. */
[[nodiscard]] std::string gz_reason(const gz_host_result &r);

#endif
