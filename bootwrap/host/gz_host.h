/* Host build of the wrapper's gzip decoder: runs gz_unpack on a fresh,
   zeroed state with a bounded destination and heap, and turns the
   wrapper's halt into a result instead of a halt loop. */
#ifndef BOOTWRAP_GZ_HOST_H
#define BOOTWRAP_GZ_HOST_H

#include <stddef.h>
#include <stdint.h>

enum gz_host_status {
  GZ_HOST_OK = 0,        /* member unpacked, CRC and length verified */
  GZ_HOST_HALTED = 1,    /* the wrapper halted; message holds its text */
  GZ_HOST_DEST_FULL = 2, /* output would pass dest_capacity (harness bound) */
  GZ_HOST_SINK_FAILED = 3, /* the sink refused bytes (gz_host_unpack_to) */
};

struct gz_host_result {
  int status;             /* enum gz_host_status */
  const char *message;    /* the text passed to boot_halt, or null */
  uint32_t out_size;      /* bytes flushed to the destination */
  uint32_t in_size;       /* bytes of src read: after GZ_HOST_OK, the whole member */
  uintptr_t heap_before;  /* heap position at the start */
  uintptr_t heap_after;   /* heap position at the end (or at the halt) */
};

/* Unpacks one member of length bytes at src into dest (dest_capacity
   bytes), with the decoder's tables taken from [heap, heap + heap_size). */
[[nodiscard]] gz_host_result gz_host_unpack(uint8_t *dest, size_t dest_capacity, const uint8_t *src,
                                            uint32_t length, void *heap, size_t heap_size);

/* Receives the finished output of gz_host_unpack_to in order, a run at a
   time; returning false ends the unpacking with GZ_HOST_SINK_FAILED. */
using gz_host_sink = bool (*)(void *arg, const uint8_t *data, size_t size);

/* gz_host_unpack in bounded memory: every finished byte goes to sink, and
   the pages of dest that the decoder no longer reads are given back to
   the system as it goes, so dest may be a large reserved mapping of which
   only the history stays resident; with src_disposable, so are those of
   src already read (src must then be a private mapping, such as an
   mmap'd input file, whose pages may be dropped). When the decoder
   halts, the bytes it decoded before the damage still reach the sink
   (the member's CRC was not checked for them). */
[[nodiscard]] gz_host_result gz_host_unpack_to(uint8_t *dest, size_t dest_capacity, const uint8_t *src,
                                               uint32_t length, void *heap, size_t heap_size, gz_host_sink sink,
                                               void *sink_arg, bool src_disposable);

/* Runs fn(arg) with the halt trapped as in gz_host_unpack (the decoder's
   state is left as it is): for calling the decoder's parts one by one.
   A halt leaves fn by longjmp, so fn must hold no object with a destructor. */
[[nodiscard]] gz_host_result gz_host_call(void (*fn)(void *), void *arg);

/* Called by gz_unpack's window flush before count bytes go to the
   destination at offset: past dest_capacity the run ends with
   GZ_HOST_DEST_FULL. */
void gz_host_dest_check(uint32_t offset, uint32_t count);

#endif
