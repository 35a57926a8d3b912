/* The kernel an image carries, read from one of four forms: a raw binary
   (compressed here with gzip -9 -n, as the build does), a 32-bit MIPS ELF
   file such as vmlinux (its loadable segments taken as one binary; load and
   entry addresses from the file), one gzip member (carried as it is), or a
   legacy uImage whose data is one of the last two (load and entry
   addresses from its header). Compressed data of other kinds and text are
   refused by name. Every member is unpacked once with the wrapper's own
   decoder first. */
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
  const char *form = "";       /* "raw binary", "ELF file", "gzip member" or "legacy uImage" */
  bool from_file = false;      /* load and entry below come from the file */
  uint32_t load = 0, entry = 0;
};

/* Largest kernel file read: room for an unstripped vmlinux's debug
   sections. */
constexpr size_t KERNEL_FILE_MAX = size_t{512} << 20;

/* Reads the kernel at path for a board with ram_end bytes of RAM (from
   physical 0): nothing is allocated for an address or a size beyond it.
   False with a one-line reason (without the file's name) in *error. With
   raw, the file is a raw binary whatever its first bytes. */
[[nodiscard]] bool kernel_read(const std::string &path, bool raw, uint64_t ram_end, const gz_scratch &scratch,
                               kernel_payload *k, std::string *error);

/* kernel_read's steps on the file's bytes. kernel_unwrap takes the file
   apart: the member to carry in k->member, or the bytes to compress in
   *raw, with k's form, addresses and sizes. kernel_check_member unpacks
   k->member once and checks it (against raw, when it was made from it). */
[[nodiscard]] bool kernel_unwrap(std::vector<uint8_t> file, bool raw_form, uint64_t ram_end, kernel_payload *k,
                                 std::vector<uint8_t> *raw, std::string *error);
[[nodiscard]] bool kernel_check_member(const gz_scratch &scratch, uint64_t ram_end, const std::vector<uint8_t> &raw,
                                       kernel_payload *k, std::string *error);

/* Unpacks a gzip member into scratch.dest, no more than ram_end bytes of
   it (a board's RAM): beyond, the result is GZ_HOST_DEST_FULL. */
[[nodiscard]] gz_host_result member_unpack(const gz_scratch &scratch, uint64_t ram_end, const uint8_t *member,
                                           uint32_t size);

/* Name stored in a member's header (FNAME), or "". */
[[nodiscard]] std::string gzip_member_name(const uint8_t *member, size_t size);

#endif
