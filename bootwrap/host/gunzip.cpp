/* gunzip IN.gz OUT: unpacks one gzip member with the wrapper's decoder, so
   that a kernel can be checked before it goes into an image. On failure it
   prints the wrapper's message and exits 1. */
#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "gz_host.h"

namespace {

/* Output and heap are reserved, not committed: pages appear as the decoder
   touches them. 4 GiB is the most a 32-bit ISIZE can describe. */
constexpr unsigned long long OUT_RESERVE = 4ull << 30;
constexpr size_t HEAP_SIZE = 16u << 20;

[[nodiscard]] void *reserve(size_t size) {
  void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: gunzip IN.gz OUT\n");
    return 2;
  }
  std::FILE *in = std::fopen(argv[1], "rb");
  if (!in) {
    std::perror(argv[1]);
    return 2;
  }
  std::fseek(in, 0, SEEK_END);
  long size = std::ftell(in);
  std::fseek(in, 0, SEEK_SET);
  if (size < 0 || static_cast<unsigned long>(size) > 0xFFFFFFFFul) {
    std::fprintf(stderr, "%s: too large for a 32-bit source length\n", argv[1]);
    return 2;
  }
  /* Exactly the file's bytes (one spare for an empty file), so that a
     read past the member's storage is a read past the buffer. */
  std::vector<unsigned char> src(size ? static_cast<size_t>(size) : 1);
  if (std::fread(src.data(), 1, static_cast<size_t>(size), in) != static_cast<size_t>(size)) {
    std::fprintf(stderr, "%s: read error\n", argv[1]);
    return 2;
  }
  std::fclose(in);
  auto *dest = static_cast<unsigned char *>(reserve(OUT_RESERVE));
  void *heap = reserve(HEAP_SIZE);
  if (!dest || !heap) {
    std::fprintf(stderr, "gunzip: cannot reserve memory\n");
    return 2;
  }
  gz_host_result r = gz_host_unpack(dest, OUT_RESERVE, src.data(), static_cast<uint32_t>(size), heap, HEAP_SIZE);
  if (r.status == GZ_HOST_HALTED) {
    /* Some of the wrapper's messages carry their own line feeds. */
    std::fputs(r.message, stderr);
    size_t n = std::strlen(r.message);
    if (n == 0 || r.message[n - 1] != '\n') std::fputc('\n', stderr);
    return 1;
  }
  if (r.status != GZ_HOST_OK) {
    std::fprintf(stderr, "output exceeds %llu bytes\n", OUT_RESERVE);
    return 1;
  }
  std::FILE *out = std::fopen(argv[2], "wb");
  if (!out || std::fwrite(dest, 1, r.out_size, out) != r.out_size || std::fclose(out) != 0) {
    std::perror(argv[2]);
    return 2;
  }
  return 0;
}
