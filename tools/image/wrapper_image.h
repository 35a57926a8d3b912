/* The boot wrapper's image as the image tool makes it: the layout checks
   the wrapper leaves to the build, the .image section (the kernel's gzip
   member padded to a word boundary, then the initrd block or a zero word)
   and the parameter block (layout.h), and the listing of an image. */
#ifndef TOOLS_IMAGE_WRAPPER_IMAGE_H
#define TOOLS_IMAGE_WRAPPER_IMAGE_H

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "board_profile.h"
#include "elf32.h"
#include "kernel_payload.h"

/* Addresses asked for on the command line (empty: the default). */
struct wrapper_request {
  const board_profile *board = &board_default();
  std::optional<uint32_t> load, entry;
  std::optional<uint32_t> initrd_at; /* where the initrd payload starts; the block is copied 8 bytes before */
  std::optional<uint32_t> gz_size;   /* KERNEL_GZ_SIZE wanted: the member padded to exactly this */
};

struct wrapper_plan {
  const board_profile *board = nullptr;
  uint32_t gz_size = 0;           /* KERNEL_GZ_SIZE */
  uint32_t load = 0, entry = 0;   /* kernel load and entry addresses */
  uint32_t initrd_dest = 0;       /* INITRD_DEST_ADDRESS */
  bool has_initrd = false;
  uint32_t initrd_size = 0;       /* payload bytes */
};

/* Settles the addresses and checks the layout: "" when it is sound,
   otherwise the refusal naming the addresses. Warnings (an entry outside
   the kernel) are appended to *warnings. */
[[nodiscard]] std::string wrapper_plan_layout(const kernel_payload &k, const std::vector<uint8_t> *initrd,
                                              const wrapper_request &request, wrapper_plan *plan,
                                              std::vector<std::string> *warnings);

/* The .image section's bytes and the parameter block for a plan. */
[[nodiscard]] std::vector<uint8_t> wrapper_image_section(const kernel_payload &k, const std::vector<uint8_t> *initrd,
                                                         const wrapper_plan &plan);
[[nodiscard]] std::vector<uint8_t> wrapper_params(const wrapper_plan &plan);

/* The memory an image loads: the bytes of a segment at its program
   address, as the board's ELF loader gives them. */
using loaded_bytes = elf32::Segment;

/* True when memory holds a wrapper's parameter block. */
[[nodiscard]] bool wrapper_has_params(const std::vector<loaded_bytes> &memory);

/* Lists a wrapper image (its parameter block found in `memory`) on out;
   false with the reason when it is not one or its kernel is damaged. */
[[nodiscard]] bool wrapper_list(const std::vector<loaded_bytes> &memory, const gz_scratch &scratch, std::FILE *out,
                                std::string *error);

/* Bytes at [address, address + length) of loaded memory, or false. */
[[nodiscard]] bool memory_read(const std::vector<loaded_bytes> &memory, uint32_t address, void *out, uint32_t length);

#endif
