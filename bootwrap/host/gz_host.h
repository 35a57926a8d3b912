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

/* Runs fn(arg) with the halt trapped as in gz_host_unpack (the decoder's
   state is left as it is): for calling the decoder's parts one by one.
   A halt leaves fn by longjmp, so fn must hold no object with a destructor. */
[[nodiscard]] gz_host_result gz_host_call(void (*fn)(void *), void *arg);

/* Called by gz_unpack's window flush before count bytes go to the
   destination at offset: past dest_capacity the run ends with
   GZ_HOST_DEST_FULL. */
void gz_host_dest_check(uint32_t offset, uint32_t count);

#endif
