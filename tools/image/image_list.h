/* Listing an image file (-l): an ELF file's loaded segments or a flash
   image's bytes, as a wrapper image when they hold its parameter block,
   else as a splash image. */
#ifndef TOOLS_IMAGE_IMAGE_LIST_H
#define TOOLS_IMAGE_IMAGE_LIST_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "gz_scratch.h"

/* Lists the image in file on out, nothing being allocated for memory
   beyond ram_end bytes; false with the reason when it is no image, is cut
   short of what its headers say, or is damaged. */
[[nodiscard]] bool image_list(const std::vector<uint8_t> &file, uint64_t ram_end, const gz_scratch &scratch,
                              std::FILE *out, std::string *error);

#endif
