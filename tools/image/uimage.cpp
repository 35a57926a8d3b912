/* Reading a legacy U-Boot image's header and checking its CRCs. */
#include "uimage.h"
#include <kit_tool.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

constexpr uint32_t UIMAGE_MAGIC = 0x27051956;
/* Header fields: byte offsets. */
constexpr size_t IH_MAGIC = 0, IH_HCRC = 4, IH_SIZE = 12, IH_LOAD = 16, IH_EP = 20, IH_DCRC = 24, IH_ARCH = 29,
                 IH_TYPE = 30, IH_COMP = 31;
constexpr uint8_t IH_ARCH_MIPS = 5, IH_TYPE_KERNEL = 2;

/* What the compression byte names, by value. */
const char *const COMPRESSIONS[] = {"none", "gzip", "bzip2", "lzma", "lzo", "lz4", "zstd"};

[[nodiscard]] uint32_t be32(const uint8_t *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

uint32_t crc32_of(const uint8_t *data, size_t size) {
  /* Bit by bit: a uImage's header and data are checked once. */
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; i++) {
    c ^= data[i];
    for (int k = 0; k < 8; k++) c = c >> 1 ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

bool uimage_has_magic(const std::vector<uint8_t> &file) { return file.size() >= 4 && be32(file.data() + IH_MAGIC) == UIMAGE_MAGIC; }

bool uimage_parse(const std::vector<uint8_t> &file, uimage *u, std::string *error) {
  const uint8_t *h = file.data();
  if (file.size() < UIMAGE_HEADER_SIZE) {
    *error = "a legacy uImage shorter than its 64-byte header";
    return false;
  }
  uint8_t header[UIMAGE_HEADER_SIZE];
  std::copy(h, h + UIMAGE_HEADER_SIZE, header);
  for (size_t i = 0; i < 4; i++) header[IH_HCRC + i] = 0;
  if (const uint32_t crc = crc32_of(header, sizeof header); crc != be32(h + IH_HCRC)) {
    *error = "a legacy uImage with a damaged header (header CRC-32 " + kit_hex(be32(h + IH_HCRC)) + ", computed " +
             kit_hex(crc) + ")";
    return false;
  }
  if (h[IH_ARCH] != IH_ARCH_MIPS) {
    *error = "a legacy uImage for architecture " + std::to_string(h[IH_ARCH]) + ", not MIPS (5)";
    return false;
  }
  if (h[IH_TYPE] != IH_TYPE_KERNEL) {
    *error = "a legacy uImage of image type " + std::to_string(h[IH_TYPE]) + ", not a kernel (2)";
    return false;
  }
  u->compression = h[IH_COMP];
  if (u->compression != UIMAGE_COMP_NONE && u->compression != UIMAGE_COMP_GZIP) {
    const std::string what = u->compression < std::size(COMPRESSIONS)
                                 ? std::string(COMPRESSIONS[u->compression]) + "-compressed data"
                                 : "compression " + std::to_string(u->compression);
    *error = "a legacy uImage with " + what + ": the wrapper unpacks gzip only";
    return false;
  }
  u->data_offset = UIMAGE_HEADER_SIZE;
  u->data_size = be32(h + IH_SIZE);
  const size_t present = file.size() - UIMAGE_HEADER_SIZE;
  if (u->data_size > present) {
    *error = "a legacy uImage shorter than its header says (" + std::to_string(present) + " of " +
             std::to_string(u->data_size) + " data bytes)";
    return false;
  }
  if (const uint32_t crc = crc32_of(h + u->data_offset, u->data_size); crc != be32(h + IH_DCRC)) {
    *error = "a legacy uImage with damaged data (data CRC-32 " + kit_hex(be32(h + IH_DCRC)) + ", computed " + kit_hex(crc) +
             ")";
    return false;
  }
  if (u->data_size == 0) {
    *error = "a legacy uImage with no data";
    return false;
  }
  u->load = be32(h + IH_LOAD);
  u->entry = be32(h + IH_EP);
  return true;
}
