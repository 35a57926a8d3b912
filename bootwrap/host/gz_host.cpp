/* Host stand-in for the wrapper's halt and destination, around gz_unpack.

   The halt returns to the caller of the decoder by longjmp. In C++ that is
   sound only while every frame it skips holds nothing with a non-trivial
   destructor: the frames between the setjmp below and boot_halt (or
   gz_host_dest_check) are the decoder's own, which keeps plain records,
   arrays and pointers only, and gz_host_call's fn must do the same. */
#include "gz_host.h"

#include <sys/mman.h>
#include <unistd.h>

#include <csetjmp>
#include <cstring>

#include "gzip.h"
#include "halt.h"

namespace {

std::jmp_buf halt_jump;
const char *halt_message;
size_t dest_capacity;

/* The streaming run of gz_host_unpack_to: where the output and input
   lie, what has gone to the sink, and what has been given back. */
struct stream_run {
  gz_host_sink sink;
  void *arg;
  uint8_t *dest;
  const uint8_t *src; /* null when its pages are the caller's to keep */
  uint32_t sunk;      /* dest bytes handed to the sink */
  uint32_t released;  /* dest bytes whose pages were given back */
  uint32_t src_released;
};
stream_run stream;

/* History the decoder may still read below the write position: the last
   full window (io.last_round) and, for safety, one more. */
constexpr uint32_t KEEP = 2 * WINDOW_SIZE;

/* Gives back the whole pages inside [base + from, base + to): none that
   holds a byte outside it. */
void release(const uint8_t *base, uint32_t *from, uint32_t to) {
  if (to <= *from) return;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t start = (reinterpret_cast<uintptr_t>(base) + *from + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(base) + to) & ~(page - 1);
  if (end > start) madvise(reinterpret_cast<void *>(start), end - start, MADV_DONTNEED);
  *from = to;
}

/* Hands the finished bytes below `to` to the sink; the sink's refusal ends
   the run. */
void stream_to(uint32_t to) {
  if (to <= stream.sunk) return;
  const bool ok = stream.sink(stream.arg, stream.dest + stream.sunk, to - stream.sunk);
  stream.sunk = to;
  if (!ok) std::longjmp(halt_jump, GZ_HOST_SINK_FAILED);
}

/* After a flush has reached offset: the bytes below it are final; those
   below the history, and the input already read, are not needed again. */
void stream_flushed(uint32_t offset) {
  stream_to(offset);
  uint32_t keep_from = offset > KEEP ? offset - KEEP : 0;
  if (gz.io.last_round) {
    const uint32_t round = static_cast<uint32_t>(gz.io.last_round - stream.dest);
    if (round < keep_from) keep_from = round;
  }
  if (keep_from > stream.released) release(stream.dest, &stream.released, keep_from);
  const uint32_t read = gz.io.feed_pos > KEEP ? gz.io.feed_pos - KEEP : 0;
  if (stream.src && read > stream.src_released) release(stream.src, &stream.src_released, read);
}

}  // namespace

void boot_halt(const char *message) {
  halt_message = message;
  std::longjmp(halt_jump, GZ_HOST_HALTED);
}

void gz_host_dest_check(uint32_t offset, uint32_t count) {
  if (uint64_t{offset} + count > dest_capacity) std::longjmp(halt_jump, GZ_HOST_DEST_FULL);
  if (stream.sink) stream_flushed(offset);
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

gz_host_result gz_host_unpack_to(uint8_t *dest, size_t capacity, const uint8_t *src, uint32_t length, void *heap,
                                 size_t heap_size, gz_host_sink sink, void *sink_arg, bool src_disposable) {
  stream = stream_run{sink, sink_arg, dest, src_disposable ? src : nullptr, 0, 0, 0};
  gz_host_result result = gz_host_unpack(dest, capacity, src, length, heap, heap_size);
  if (result.status != GZ_HOST_SINK_FAILED) {
    /* The last flush's bytes, and after a halt what was decoded before it:
       the flushed bytes and those still in the window. */
    if (setjmp(halt_jump) == 0) {
      stream_to(gz.out_total);
      if (result.status == GZ_HOST_HALTED && gz.io.window_fill > 0 && gz.io.window_fill <= WINDOW_SIZE &&
          !sink(sink_arg, gz.io.out_window, gz.io.window_fill))
        result.status = GZ_HOST_SINK_FAILED;
    } else {
      result.status = GZ_HOST_SINK_FAILED;
    }
  }
  release(dest, &stream.released, gz.out_total);
  stream = stream_run{};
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
