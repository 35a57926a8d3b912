/* Reserved memory for whole-member unpacking on the host. */
#include "gz_scratch.h"

#include <sys/mman.h>

namespace {

// Reserves one destination and one heap and lends both to each unpacking call, then puts a failed
// result into words. gz_scratch_reserve must have returned true first. Runs share the memory, so a
// later one overwrites the output of an earlier one.
constexpr size_t DEST_RESERVE = size_t{4} << 30;
constexpr size_t HEAP_SIZE = size_t{16} << 20;

[[nodiscard]] void *reserve(size_t size) {
  void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // MAP_FAILED is not a null pointer, so it is turned into one for the caller's plain test.
  return p == MAP_FAILED ? nullptr : p;
}

}  // namespace

bool gz_scratch_reserve(gz_scratch *s) {
  s->dest = static_cast<uint8_t *>(reserve(DEST_RESERVE));
  s->heap = reserve(HEAP_SIZE);
  s->dest_capacity = DEST_RESERVE;
  s->heap_size = HEAP_SIZE;
  return s->dest && s->heap;
}

gz_host_result gz_scratch_unpack(const gz_scratch &s, const uint8_t *src, uint32_t length) {
  return gz_host_unpack(s.dest, s.dest_capacity, src, length, s.heap, s.heap_size);
}

gz_host_result gz_scratch_unpack_to(const gz_scratch &s, const uint8_t *src, uint32_t length, gz_host_sink sink,
                                    void *sink_arg, bool src_disposable) {
  return gz_host_unpack_to(s.dest, s.dest_capacity, src, length, s.heap, s.heap_size, sink, sink_arg,
                           src_disposable);
}

std::string gz_reason(const gz_host_result &r) {
  if (r.status == GZ_HOST_DEST_FULL) return "output exceeds 4 GiB";
  if (r.status == GZ_HOST_SINK_FAILED) return "the output could not be written";
  // message is null unless the run halted, so GZ_HOST_OK gives an empty string. " incomplete
  // literal tree\n" loses its line feed but keeps its leading space.
  std::string text = r.message ? r.message : "";
  while (!text.empty() && text.front() == '\n') text.erase(text.begin());
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}
