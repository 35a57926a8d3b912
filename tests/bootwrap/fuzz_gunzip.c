/* libFuzzer target: one gzip member through the host build of the
   wrapper's decoder, with the input in a buffer of exactly its size and a
   bounded destination and heap. Every member must either unpack or end in
   one of the wrapper's messages; ASan and UBSan catch the rest. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "gz_host.h"

#define DEST_CAPACITY (1u << 20)
#define HEAP_SIZE     (64u << 10)

static const char *const messages[] = {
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

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static uint8_t *dest, *heap;
  if (!dest) {
    dest = malloc(DEST_CAPACITY);
    heap = malloc(HEAP_SIZE);
  }
  uint8_t *input = malloc(size ? size : 1);
  if (size) memcpy(input, data, size);
  struct gz_host_result r = gz_host_unpack(dest, DEST_CAPACITY, input, (uint32_t)size, heap, HEAP_SIZE);
  free(input);
  if (r.status == GZ_HOST_HALTED) {
    int known = 0;
    for (size_t i = 0; i < sizeof messages / sizeof messages[0]; i++)
      if (strcmp(r.message, messages[i]) == 0) known = 1;
    if (!known) __builtin_trap();
  }
  if (r.out_size > DEST_CAPACITY) __builtin_trap();
  /* The heap comes back after every block, whatever the block's result. */
  if (r.status == GZ_HOST_OK && r.heap_after != r.heap_before) __builtin_trap();
  return 0;
}
