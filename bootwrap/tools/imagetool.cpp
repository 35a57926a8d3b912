/* imagetool: makes the wrapper's .image from a kernel's gzip member and an
   optional initrd payload, and the header with KERNEL_GZ_SIZE. It checks
   the bounds the wrapper leaves to the build:
     - the unpacked kernel ends at or below INITRD_DEST_ADDRESS when an
       initrd block is present, and at or below WRAPPER_BASE always;
     - the initrd copy does not overlap the wrapper and its image;
     - the wrapper with its image ends below HEAP_START (the decoder's
       tables would otherwise overwrite the member being unpacked).

   imagetool KERNEL KERNEL.gz INITRD|- IMAGE_OUT HEADER_OUT [GZ_SIZE]

   GZ_SIZE, when given, pads the member to exactly that many bytes (a
   multiple of 4, at least the member's size); otherwise it is padded to
   the next multiple of 4. Without an initrd the image ends in one zero
   word, so that the word after the member is defined and is no magic. */
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "layout.h"

namespace {

__attribute__((format(printf, 1, 2))) int fail(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::fprintf(stderr, "imagetool: ");
  std::vfprintf(stderr, fmt, ap);
  std::fputc('\n', stderr);
  va_end(ap);
  return 1;
}

/* The whole file at path into data; false when it cannot be opened. */
[[nodiscard]] bool read_file(const char *path, std::vector<unsigned char> &data) {
  std::FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  data.clear();
  unsigned char chunk[1 << 16];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) != 0) data.insert(data.end(), chunk, chunk + got);
  std::fclose(f);
  return true;
}

void put32(unsigned char *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr, "usage: imagetool KERNEL KERNEL.gz INITRD|- IMAGE_OUT HEADER_OUT [GZ_SIZE]\n");
    return 2;
  }
  std::vector<unsigned char> kernel, member, initrd;
  if (!read_file(argv[1], kernel)) return fail("cannot read kernel %s", argv[1]);
  if (!read_file(argv[2], member)) return fail("cannot read gzip member %s", argv[2]);
  const size_t kernel_size = kernel.size(), gz_size = member.size();
  const bool has_initrd = std::strcmp(argv[3], "-") != 0 && argv[3][0] != 0;
  if (has_initrd && !read_file(argv[3], initrd)) return fail("cannot read initrd %s", argv[3]);
  const size_t initrd_size = initrd.size();

  unsigned long long padded = (gz_size + 3) & ~3ull;
  if (argc == 7) {
    char *end;
    errno = 0;
    unsigned long long want = std::strtoull(argv[6], &end, 0);
    if (errno || *end || want % 4 || want < gz_size)
      return fail("GZ_SIZE %s must be a multiple of 4 and at least the member's %llu bytes", argv[6],
                  static_cast<unsigned long long>(gz_size));
    padded = want;
  }
  unsigned long long kernel_end = KERNEL_LOAD_ADDRESS + static_cast<unsigned long long>(kernel_size);
  if (has_initrd && kernel_end > INITRD_DEST_ADDRESS)
    return fail("kernel %s unpacks to 0x%llx, past the initrd block at 0x%llx", argv[1], kernel_end,
                static_cast<unsigned long long>(INITRD_DEST_ADDRESS));
  if (kernel_end > WRAPPER_BASE)
    return fail("kernel %s unpacks to 0x%llx, into the wrapper at 0x%llx", argv[1], kernel_end,
                static_cast<unsigned long long>(WRAPPER_BASE));
  unsigned long long block = has_initrd ? 8ull + initrd_size : 4;
  unsigned long long image_end = IMAGE_BASE + padded + block;
  if (has_initrd) {
    unsigned long long copy_end = INITRD_DEST_ADDRESS + 8ull + initrd_size;
    if (initrd_size > 0xFFFFFFF7ull || copy_end > WRAPPER_BASE)
      return fail("initrd %s is copied up to 0x%llx, over the wrapper at 0x%llx", argv[3], copy_end,
                  static_cast<unsigned long long>(WRAPPER_BASE));
  }
  if (image_end > HEAP_START)
    return fail("image with %s ends at 0x%llx, past the decoder heap at 0x%llx", argv[2], image_end,
                static_cast<unsigned long long>(HEAP_START));

  const size_t size = static_cast<size_t>(padded + block);
  std::vector<unsigned char> image(size); /* zeroed: padding and the end word */
  std::copy(member.begin(), member.end(), image.begin());
  if (has_initrd) {
    put32(&image[padded], INITRD_MAGIC);
    put32(&image[padded + 4], static_cast<uint32_t>(initrd_size));
    std::copy(initrd.begin(), initrd.end(), image.begin() + static_cast<std::ptrdiff_t>(padded + 8));
  }
  std::FILE *out = std::fopen(argv[4], "wb");
  if (!out || std::fwrite(image.data(), 1, size, out) != size || std::fclose(out) != 0) {
    std::perror(argv[4]);
    return 1;
  }
  std::FILE *header = std::fopen(argv[5], "w");
  if (!header) {
    std::perror(argv[5]);
    return 1;
  }
  std::fprintf(header,
          "/* Made by imagetool: length of the kernel's gzip member in .image,\n"
          "   padded to a word boundary. */\n"
          "#define KERNEL_GZ_SIZE %llu\n",
          padded);
  if (std::fclose(header) != 0) return 1;
  std::printf("imagetool: member %zu bytes, KERNEL_GZ_SIZE %llu, initrd %s (%zu bytes), image ends at 0x%llx\n",
         gz_size, padded, has_initrd ? argv[3] : "none", initrd_size, image_end);
  return 0;
}
