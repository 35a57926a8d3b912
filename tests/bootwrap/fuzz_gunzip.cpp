/* libFuzzer target: one gzip member through the host build of the
   wrapper's decoder, with the input in a buffer of exactly its size and a
   bounded destination and heap. Every member must either unpack or end in
   one of the wrapper's messages; ASan and UBSan catch the rest. */
#include <cstdint>
#include <cstring>
#include <vector>

#include "gz_host.h"

namespace {

constexpr size_t DEST_CAPACITY = 1u << 20;
constexpr size_t HEAP_SIZE = 64u << 10;

constexpr const char *messages[] = {
    "bad gzip magic numbers",
    "internal error, invalid method",
    "Input is encrypted\n",
    "Multi part input\n",
    "Input has invalid flags\n",
    "ran out of input data\n",
    "Malloc error\n",
    "\nOut of memory\n",
    "invalid compressed format (err=1)",
    "invalid compressed format (err=2)",
    "out of memory",
    "invalid compressed format (other)",
    " incomplete literal tree\n",
    " incomplete distance tree\n",
    "crc error",
    "length error",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::vector<uint8_t> dest(DEST_CAPACITY), heap(HEAP_SIZE);
  /* A copy of exactly size bytes (one for an empty input, which the decoder
     must not read): ASan then flags any read past the member. */
  std::vector<uint8_t> input(size ? size : 1);
  if (size) std::memcpy(input.data(), data, size);
  gz_host_result r = gz_host_unpack(dest.data(), DEST_CAPACITY, input.data(), static_cast<uint32_t>(size),
                                    heap.data(), HEAP_SIZE);
  if (r.status == GZ_HOST_HALTED) {
    bool known = false;
    for (const char *m : messages)
      if (std::strcmp(r.message, m) == 0) known = true;
    if (!known) __builtin_trap();
  }
  if (r.out_size > DEST_CAPACITY) __builtin_trap();
  /* The heap comes back after every block, whatever the block's result. */
  if (r.status == GZ_HOST_OK && r.heap_after != r.heap_before) __builtin_trap();
  return 0;
}
