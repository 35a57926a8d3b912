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
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "layout.h"

#include <stdarg.h>

__attribute__((format(printf, 1, 2))) static int fail(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  fprintf(stderr, "imagetool: ");
  vfprintf(stderr, fmt, ap);
  fputc('\n', stderr);
  va_end(ap);
  return 1;
}

static unsigned char *read_file(const char *path, size_t *size) {
  FILE *f = fopen(path, "rb");
  if (!f) return 0;
  size_t cap = 1 << 20, n = 0;
  unsigned char *data = malloc(cap);
  for (;;) {
    if (n == cap) data = realloc(data, cap *= 2);
    size_t got = fread(data + n, 1, cap - n, f);
    if (got == 0) break;
    n += got;
  }
  fclose(f);
  *size = n;
  return data;
}

static void put32(unsigned char *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (unsigned char)(v >> (8 * i));
}

int main(int argc, char **argv) {
  if (argc != 6 && argc != 7) {
    fprintf(stderr, "usage: imagetool KERNEL KERNEL.gz INITRD|- IMAGE_OUT HEADER_OUT [GZ_SIZE]\n");
    return 2;
  }
  size_t kernel_size, gz_size, initrd_size = 0;
  unsigned char *kernel = read_file(argv[1], &kernel_size);
  if (!kernel) return fail("cannot read kernel %s", argv[1]);
  unsigned char *member = read_file(argv[2], &gz_size);
  if (!member) return fail("cannot read gzip member %s", argv[2]);
  free(kernel);
  int has_initrd = strcmp(argv[3], "-") != 0 && argv[3][0] != 0;
  unsigned char *initrd = 0;
  if (has_initrd) {
    initrd = read_file(argv[3], &initrd_size);
    if (!initrd) return fail("cannot read initrd %s", argv[3]);
  }

  unsigned long long padded = (gz_size + 3) & ~3ull;
  if (argc == 7) {
    char *end;
    errno = 0;
    unsigned long long want = strtoull(argv[6], &end, 0);
    if (errno || *end || want % 4 || want < gz_size)
      return fail("GZ_SIZE %s must be a multiple of 4 and at least the member's %llu bytes", argv[6],
                  (unsigned long long)gz_size);
    padded = want;
  }
  unsigned long long kernel_end = KERNEL_LOAD_ADDRESS + (unsigned long long)kernel_size;
  if (has_initrd && kernel_end > INITRD_DEST_ADDRESS)
    return fail("kernel %s unpacks to 0x%llx, past the initrd block at 0x%llx", argv[1], kernel_end,
                (unsigned long long)INITRD_DEST_ADDRESS);
  if (kernel_end > WRAPPER_BASE)
    return fail("kernel %s unpacks to 0x%llx, into the wrapper at 0x%llx", argv[1], kernel_end,
                (unsigned long long)WRAPPER_BASE);
  unsigned long long block = has_initrd ? 8ull + initrd_size : 4;
  unsigned long long image_end = IMAGE_BASE + padded + block;
  if (has_initrd) {
    unsigned long long copy_end = INITRD_DEST_ADDRESS + 8ull + initrd_size;
    if (initrd_size > 0xFFFFFFF7ull || copy_end > WRAPPER_BASE)
      return fail("initrd %s is copied up to 0x%llx, over the wrapper at 0x%llx", argv[3], copy_end,
                  (unsigned long long)WRAPPER_BASE);
  }
  if (image_end > HEAP_START)
    return fail("image with %s ends at 0x%llx, past the decoder heap at 0x%llx", argv[2], image_end,
                (unsigned long long)HEAP_START);

  size_t size = (size_t)(padded + block);
  unsigned char *image = calloc(1, size);
  memcpy(image, member, gz_size);
  if (has_initrd) {
    put32(image + padded, INITRD_MAGIC);
    put32(image + padded + 4, (uint32_t)initrd_size);
    memcpy(image + padded + 8, initrd, initrd_size);
  }
  FILE *out = fopen(argv[4], "wb");
  if (!out || fwrite(image, 1, size, out) != size || fclose(out) != 0) {
    perror(argv[4]);
    return 1;
  }
  FILE *header = fopen(argv[5], "w");
  if (!header) {
    perror(argv[5]);
    return 1;
  }
  fprintf(header,
          "/* Made by imagetool: length of the kernel's gzip member in .image,\n"
          "   padded to a word boundary. */\n"
          "#define KERNEL_GZ_SIZE %llu\n",
          padded);
  if (fclose(header) != 0) return 1;
  printf("imagetool: member %zu bytes, KERNEL_GZ_SIZE %llu, initrd %s (%zu bytes), image ends at 0x%llx\n",
         gz_size, padded, has_initrd ? argv[3] : "none", initrd_size, image_end);
  return 0;
}
