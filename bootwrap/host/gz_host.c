/* Host stand-in for the wrapper's halt and destination, around gz_unpack. */
#include "gz_host.h"

#include <setjmp.h>
#include <string.h>

#include "gzip.h"
#include "halt.h"

/* Runs the decoder under a setjmp, so that a halt or a full destination comes back as a status.
   Both exits jump through the one static halt_jump, so runs must not nest or overlap between
   threads. After either exit the result is still filled from gz, which shows how far the run got. */
static jmp_buf halt_jump;
static const char *halt_message;
static size_t dest_capacity;

void boot_halt(const char *message) {
  halt_message = message;
  longjmp(halt_jump, GZ_HOST_HALTED);
}

void gz_host_dest_check(uint32_t offset, uint32_t count) {
  /* Summed in 64 bits: offset 0xFFFF8000 plus count 0x8000 is exactly 4 GiB and passes a 4 GiB
     capacity; 32 bits would wrap to 0. */
  if ((uint64_t)offset + count > dest_capacity) longjmp(halt_jump, GZ_HOST_DEST_FULL);
}

struct gz_host_result gz_host_unpack(uint8_t *dest, size_t capacity, const uint8_t *src,
                                     uint32_t length, void *heap, size_t heap_size) {
  /* The target relies on the zero-initialised area; the host zeroes it
     before every run. */
  memset(&gz, 0, sizeof gz);
  heap_init((uintptr_t)heap, (uintptr_t)heap + heap_size);
  dest_capacity = capacity;
  halt_message = 0;
  struct gz_host_result result;
  memset(&result, 0, sizeof result);
  result.heap_before = gz.heap_next;
  int status = setjmp(halt_jump);
  if (status == 0) gz_unpack(dest, src, length);
  result.status = status;
  result.message = status == GZ_HOST_HALTED ? halt_message : 0;
  result.out_size = gz.out_total;
  result.heap_after = gz.heap_next;
  return result;
}

/* dest_capacity stays from the last gz_host_unpack. */
struct gz_host_result gz_host_call(void (*fn)(void *), void *arg) {
  halt_message = 0;
  struct gz_host_result result;
  memset(&result, 0, sizeof result);
  result.heap_before = gz.heap_next;
  int status = setjmp(halt_jump);
  if (status == 0) fn(arg);
  result.status = status;
  result.message = status == GZ_HOST_HALTED ? halt_message : 0;
  result.out_size = gz.out_total;
  result.heap_after = gz.heap_next;
  return result;
}
