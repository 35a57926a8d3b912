/* gunzip IN.gz OUT: unpacks one gzip member with the wrapper's decoder, so
   that a kernel can be checked before it goes into an image. On failure it
   prints the wrapper's message and exits 1. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include "gz_host.h"

/* Output and heap are reserved, not committed: pages appear as the decoder
   touches them. 4 GiB is the most a 32-bit ISIZE can describe. */
#define OUT_RESERVE  (4ull << 30)
#define HEAP_SIZE    (16u << 20)

static void *reserve(size_t size) {
  void *p = mmap(0, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? 0 : p;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: gunzip IN.gz OUT\n");
    return 2;
  }
  FILE *in = fopen(argv[1], "rb");
  if (!in) {
    perror(argv[1]);
    return 2;
  }
  fseek(in, 0, SEEK_END);
  long size = ftell(in);
  fseek(in, 0, SEEK_SET);
  if (size < 0 || (unsigned long)size > 0xFFFFFFFFul) {
    fprintf(stderr, "%s: too large for a 32-bit source length\n", argv[1]);
    return 2;
  }
  unsigned char *src = malloc(size ? (size_t)size : 1);
  if (!src || fread(src, 1, (size_t)size, in) != (size_t)size) {
    fprintf(stderr, "%s: read error\n", argv[1]);
    return 2;
  }
  fclose(in);
  unsigned char *dest = reserve(OUT_RESERVE);
  void *heap = reserve(HEAP_SIZE);
  if (!dest || !heap) {
    fprintf(stderr, "gunzip: cannot reserve memory\n");
    return 2;
  }
  struct gz_host_result r = gz_host_unpack(dest, OUT_RESERVE, src, (uint32_t)size, heap, HEAP_SIZE);
  if (r.status == GZ_HOST_HALTED) {
    /* Some of the wrapper's messages carry their own line feeds. */
    fputs(r.message, stderr);
    size_t n = strlen(r.message);
    if (n == 0 || r.message[n - 1] != '\n') fputc('\n', stderr);
    return 1;
  }
  if (r.status != GZ_HOST_OK) {
    fprintf(stderr, "output exceeds %llu bytes\n", OUT_RESERVE);
    return 1;
  }
  FILE *out = fopen(argv[2], "wb");
  if (!out || fwrite(dest, 1, r.out_size, out) != r.out_size || fclose(out) != 0) {
    perror(argv[2]);
    return 2;
  }
  return 0;
}
