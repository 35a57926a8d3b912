// ELF32 little-endian loader: the header, the program headers and the
// PT_LOAD segments, with every offset checked against the file size.
#include "elf_loader.h"

#include <cstring>

namespace board {

namespace {

// Turns the bytes of an ELF file into an entry address and a list of zero-padded memory images,
// checking each range before the unchecked readers or the copy touch it. On failure *error holds
// the reason and *image may be partly filled.
constexpr uint16_t EM_MIPS = 8;
constexpr uint32_t PT_LOAD = 1;

uint16_t get16(const std::vector<uint8_t> &f, size_t at) {
  return static_cast<uint16_t>(f[at] | f[at + 1] << 8);
}

uint32_t get32(const std::vector<uint8_t> &f, size_t at) {
  // Each byte is widened before shifting; as an int, a top byte of 0x80 or more would reach the
  // sign bit.
  return static_cast<uint32_t>(f[at]) | static_cast<uint32_t>(f[at + 1]) << 8 |
         static_cast<uint32_t>(f[at + 2]) << 16 | static_cast<uint32_t>(f[at + 3]) << 24;
}

}  // namespace

bool parse_elf(const std::vector<uint8_t> &file, ElfImage *image, std::string *error) {
  if (file.size() < 52 || std::memcmp(file.data(), "\x7f" "ELF", 4) != 0) {
    *error = "not an ELF file";
    return false;
  }
  if (file[4] != 1 || file[5] != 1) {
    *error = "not a 32-bit little-endian ELF file";
    return false;
  }
  if (get16(file, 18) != EM_MIPS) {
    *error = "not a MIPS ELF file";
    return false;
  }
  image->entry = get32(file, 24);
  const uint32_t phoff = get32(file, 28);
  const uint16_t phentsize = get16(file, 42);
  const uint16_t phnum = get16(file, 44);
  // Summed in 64 bits: phoff 0xFFFFFFF0 plus one 32-byte entry would wrap to 0x10 in 32 bits and
  // pass.
  if (phentsize < 32 || static_cast<uint64_t>(phoff) + uint64_t{phentsize} * phnum > file.size()) {
    *error = "program headers lie outside the file";
    return false;
  }
  image->segments.clear();
  for (uint16_t i = 0; i < phnum; i++) {
    const size_t ph = phoff + size_t{phentsize} * i;
    if (get32(file, ph) != PT_LOAD) continue;
    const uint32_t offset = get32(file, ph + 4);
    const uint32_t vaddr = get32(file, ph + 8);
    const uint32_t filesz = get32(file, ph + 16);
    const uint32_t memsz = get32(file, ph + 20);
    // filesz > memsz is refused because the copy below would overrun the memsz-byte buffer.
    if (static_cast<uint64_t>(offset) + filesz > file.size() || filesz > memsz) {
      *error = "a loadable segment lies outside the file";
      return false;
    }
    if (memsz == 0) continue;
    // With filesz 0x100 and memsz 0x180, the last 0x80 bytes stay zero.
    Segment segment{vaddr, std::vector<uint8_t>(memsz, 0), filesz};
    std::memcpy(segment.data.data(), file.data() + offset, filesz);
    image->segments.push_back(std::move(segment));
  }
  return true;
}

}  // namespace board
