// PNG output of the frame buffer through libpng's simplified write API.
#include "png_writer.h"

#include <png.h>

#include <cerrno>
#include <cstring>

namespace board {

bool write_rgb_png(std::FILE *out, uint32_t width, uint32_t height, const std::vector<uint8_t> &rgb,
                   std::string *error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  errno = 0;
  if (!png_image_write_to_stdio(&image, out, 0, rgb.data(), static_cast<png_int_32>(width * 3), nullptr)) {
    *error = errno ? std::strerror(errno) : image.message;
    return false;
  }
  return true;
}

}  // namespace board
