/* The kernel an image carries, read from one of three forms: a raw binary
   (compressed here with gzip -9 -n, as the build does), a 32-bit MIPS ELF
   file such as vmlinux (its loadable segments taken as one binary; load and
   entry addresses from the file), or one gzip member (carried as it is).
   Every member is unpacked once with the wrapper's own decoder first. */
#ifndef TOOLS_IMAGE_KERNEL_PAYLOAD_H
#define TOOLS_IMAGE_KERNEL_PAYLOAD_H

#include <cstdint>
#include <string>
#include <vector>

#include "gz_scratch.h"

struct kernel_payload {
  std::vector<uint8_t> member; /* the gzip member, exactly its bytes */
  uint32_t size = 0;           /* bytes it unpacks to */
  uint32_t memory_size = 0;    /* bytes from the load address its memory image covers, an ELF file's
                                  zero-filled part included (at least size) */
  uint32_t crc = 0;            /* its CRC-32 */
  const char *form = "";       /* "raw binary", "ELF file" or "gzip member" */
  bool from_elf = false;       /* load and entry below come from the file */
  uint32_t load = 0, entry = 0;
};

/* False with a one-line reason (without the file's name) in *error. With
   raw, the file is a raw binary whatever its first bytes. */
[[nodiscard]] bool kernel_read(const std::string &path, bool raw, const gz_scratch &scratch, kernel_payload *k,
                               std::string *error);

/* Name stored in a member's header (FNAME), or "". */
[[nodiscard]] std::string gzip_member_name(const uint8_t *member, size_t size);

#endif
