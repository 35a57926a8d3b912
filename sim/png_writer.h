// Writing 8-bit RGB pictures as PNG (libpng).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace board {

[[nodiscard]] bool write_rgb_png(std::FILE *out, uint32_t width, uint32_t height, const std::vector<uint8_t> &rgb,
                                 std::string *error);

}  // namespace board
