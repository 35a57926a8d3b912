// Reading the loadable segments of a 32-bit little-endian MIPS ELF file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace board {

struct Segment {
  uint32_t address;           // program (virtual) address of the first byte
  std::vector<uint8_t> data;  // file bytes followed by zeros up to the memory size
  uint32_t file_size = 0;     // how many of them the file holds
};

struct ElfImage {
  uint32_t entry = 0;
  std::vector<Segment> segments;
};

[[nodiscard]] bool parse_elf(const std::vector<uint8_t> &file, ElfImage *image, std::string *error);

}  // namespace board
