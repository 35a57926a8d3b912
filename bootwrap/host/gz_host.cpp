/* Host stand-in for the wrapper's halt and destination, around gz_unpack.

   The halt returns to the caller of the decoder by longjmp. In C++ that is
   sound only while every frame it skips holds nothing with a non-trivial
   destructor: the frames between the setjmp below and boot_halt (or
   gz_host_dest_check) are the decoder's own, which keeps plain records,
   arrays and pointers only, and gz_host_call's fn must do the same. */
#include "gz_host.h"

#include <csetjmp>
#include <cstring>

#include "gzip.h"
#include "halt.h"

namespace {

std::jmp_buf halt_jump;
const char *halt_message;
size_t dest_capacity;

}  // namespace

void boot_halt(const char *message) {
  halt_message = message;
  std::longjmp(halt_jump, GZ_HOST_HALTED);
}

void gz_host_dest_check(uint32_t offset, uint32_t count) {
  if (uint64_t{offset} + count > dest_capacity) std::longjmp(halt_jump, GZ_HOST_DEST_FULL);
}

gz_host_result gz_host_unpack(uint8_t *dest, size_t capacity, const uint8_t *src, uint32_t length, void *heap,
                              size_t heap_size) {
  /* The target relies on the zero-initialised area; the host zeroes it
     before every run. */
  std::memset(&gz, 0, sizeof gz);
  heap_init(reinterpret_cast<uintptr_t>(heap), reinterpret_cast<uintptr_t>(heap) + heap_size);
  dest_capacity = capacity;
  halt_message = nullptr;
  gz_host_result result{};
  result.heap_before = gz.heap_next;
  int status = setjmp(halt_jump);
  if (status == 0) gz_unpack(dest, src, length);
  result.status = status;
  result.message = status == GZ_HOST_HALTED ? halt_message : nullptr;
  result.out_size = gz.out_total;
  result.in_size = gz.io.feed_pos;
  result.heap_after = gz.heap_next;
  return result;
}

gz_host_result gz_host_call(void (*fn)(void *), void *arg) {
  halt_message = nullptr;
  gz_host_result result{};
  result.heap_before = gz.heap_next;
  int status = setjmp(halt_jump);
  if (status == 0) fn(arg);
  result.status = status;
  result.message = status == GZ_HOST_HALTED ? halt_message : nullptr;
  result.out_size = gz.out_total;
  result.heap_after = gz.heap_next;
  return result;
}
