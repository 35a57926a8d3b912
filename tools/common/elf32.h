// 32-bit little-endian MIPS ELF files: the one place that knows their
// layouts (System V gABI: header, program headers, section headers,
// symbols) and reads their loadable segments. The simulator loads programs
// with it; the image tool reads kernels and images with it and edits its
// templates through the same offsets and accessors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "le32.h"

namespace elf32 {

// Offsets of the fields used, in the ELF header, a program header, a
// section header and a symbol; the smallest sizes of each.
constexpr size_t E_MACHINE = 18, E_ENTRY = 24, E_PHOFF = 28, E_SHOFF = 32, E_PHENTSIZE = 42, E_PHNUM = 44,
                 E_SHENTSIZE = 46, E_SHNUM = 48, E_SHSTRNDX = 50;
constexpr size_t P_TYPE = 0, P_OFFSET = 4, P_VADDR = 8, P_PADDR = 12, P_FILESZ = 16, P_MEMSZ = 20;
constexpr size_t SH_NAME = 0, SH_TYPE = 4, SH_ADDR = 12, SH_OFFSET = 16, SH_SIZE = 20, SH_LINK = 24;
constexpr size_t ST_NAME = 0, ST_VALUE = 4;
constexpr size_t EHDR_SIZE = 52, PHDR_SIZE = 32, SHDR_SIZE = 40, SYM_SIZE = 16;
constexpr uint32_t PT_LOAD = 1, SHT_SYMTAB = 2, SHT_NOBITS = 8;
constexpr uint16_t EM_MIPS = 8;

// Little-endian fields of the file; the caller has checked the range.
[[nodiscard]] inline uint16_t get16(const std::vector<uint8_t> &f, size_t at) {
  return static_cast<uint16_t>(f[at] | f[at + 1] << 8);
}
[[nodiscard]] inline uint32_t get32(const std::vector<uint8_t> &f, size_t at) { return le32_get(f.data() + at); }
inline void put32(std::vector<uint8_t> &f, size_t at, uint32_t v) { le32_put(f.data() + at, v); }

// The file starts with the ELF magic (whatever its class and machine).
[[nodiscard]] bool has_magic(const uint8_t *p, size_t n);

// Why the file is not a 32-bit little-endian MIPS ELF file ("not an ELF
// file", ...), or nullptr when its header says it is one.
[[nodiscard]] const char *header_problem(const std::vector<uint8_t> &file);

// The program header table lies inside the file, in entries of at least
// PHDR_SIZE bytes (after header_problem found nothing).
[[nodiscard]] bool program_headers_fit(const std::vector<uint8_t> &file);

// The section header table lies inside the file, in entries of at least
// SHDR_SIZE bytes, and the index of the section names' table is one of them.
[[nodiscard]] bool section_headers_fit(const std::vector<uint8_t> &file);

// Every section that has file bytes (all but SHT_NOBITS) lies inside the
// file (after section_headers_fit).
[[nodiscard]] bool sections_fit(const std::vector<uint8_t> &file);

// File offset of program header i, and the number of them.
[[nodiscard]] inline size_t program_header(const std::vector<uint8_t> &f, uint32_t i) {
  return get32(f, E_PHOFF) + size_t{get16(f, E_PHENTSIZE)} * i;
}
[[nodiscard]] inline uint32_t program_headers(const std::vector<uint8_t> &f) { return get16(f, E_PHNUM); }
// Likewise for the section headers.
[[nodiscard]] inline size_t section_header(const std::vector<uint8_t> &f, uint32_t i) {
  return get32(f, E_SHOFF) + size_t{get16(f, E_SHENTSIZE)} * i;
}
[[nodiscard]] inline uint32_t section_headers(const std::vector<uint8_t> &f) { return get16(f, E_SHNUM); }

struct Segment {
  uint32_t address;           // program (virtual) address of the first byte
  std::vector<uint8_t> data;  // file bytes followed by zeros up to the memory size
  uint32_t file_size = 0;     // how many of them the file holds
};

struct Image {
  uint32_t entry = 0;
  std::vector<Segment> segments;
};

// Whether memory_size bytes at a program address are memory a segment may
// be loaded into (the caller's board).
using Fits = std::function<bool(uint32_t address, uint32_t memory_size)>;

// `each` for every segment, and all the segments' memory sizes together at
// most `total` bytes: segments piled on one another may each fit while
// their copies do not.
[[nodiscard]] Fits fits_within_total(uint64_t total, Fits each);

// The entry and the PT_LOAD segments of a file, every offset checked
// against the file size and, when fits is given, every segment's address
// and memory size against it before the segment is allocated (a header
// can ask for gigabytes); false with the reason in *error.
[[nodiscard]] bool parse_elf(const std::vector<uint8_t> &file, Image *image, std::string *error,
                             const Fits &fits = nullptr);

}  // namespace elf32
