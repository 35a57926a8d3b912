/* The splash program's image as the image tool makes it: the checks that a
   picture paints right on the device, the "NLAH" container that goes into
   the image section, and the listing of a splash image. */
#ifndef TOOLS_IMAGE_SPLASH_IMAGE_H
#define TOOLS_IMAGE_SPLASH_IMAGE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "splash_layout.h"
#include "wrapper_image.h"

struct splash_display {
  uint32_t width = DISPLAY_WIDTH, height = DISPLAY_HEIGHT; /* the device's display */
};

/* Decodes the picture with the splash decoder's host build: "" when the
   device paints it whole, otherwise the reason it would not. */
[[nodiscard]] std::string splash_check(const std::vector<uint8_t> &jpeg, const splash_display &display);

/* "NLAH", the length as a little-endian word, the JPEG data: the container the splash program looks for. */
[[nodiscard]] std::vector<uint8_t> splash_container(const std::vector<uint8_t> &jpeg);

/* Lists the first container in loaded memory; false when there is none. */
[[nodiscard]] bool splash_list(const std::vector<loaded_bytes> &memory, std::FILE *out, std::string *error);

#endif
