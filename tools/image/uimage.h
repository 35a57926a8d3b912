/* Legacy U-Boot images (uImage), as a kernel file: a 64-byte header, every
   field big-endian, then the data. The header: magic 0x27051956, header
   CRC-32 (taken with this field zero), time stamp, data size, load
   address, entry point, data CRC-32, then one byte each for the OS, the
   architecture, the image type and the compression, then a 32-byte
   NUL-padded name. */
#ifndef TOOLS_IMAGE_UIMAGE_H
#define TOOLS_IMAGE_UIMAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t UIMAGE_HEADER_SIZE = 64;

/* Compression byte values. */
constexpr uint8_t UIMAGE_COMP_NONE = 0, UIMAGE_COMP_GZIP = 1;

struct uimage {
  uint32_t load = 0, entry = 0;
  uint8_t compression = 0;
  size_t data_offset = 0, data_size = 0; /* the data within the file */
};

/* The file starts with the uImage magic. */
[[nodiscard]] bool uimage_has_magic(const std::vector<uint8_t> &file);

/* Checks a MIPS kernel uImage whose data is gzip-compressed or not
   compressed: both CRCs, the data within the file. false with the reason
   (naming the compression the wrapper cannot unpack) in *error. */
[[nodiscard]] bool uimage_parse(const std::vector<uint8_t> &file, uimage *u, std::string *error);

/* CRC-32 (ISO 3309, as gzip and U-Boot use it) of size bytes. */
[[nodiscard]] uint32_t crc32_of(const uint8_t *data, size_t size);

#endif
