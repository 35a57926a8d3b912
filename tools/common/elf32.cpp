// ELF32 little-endian reader: the header, the program headers and the
// PT_LOAD segments, with every offset checked against the file size.
#include "elf32.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace elf32 {

// Checks run from the outside in: the file header first, then the extent of a header table, then
// what its entries point at. Each step reads fields without bounds checks of its own, relying on
// the one before, so callers must keep that order. parse_elf follows it for program headers and
// copies out the loadable segments; the section checks are separate calls for callers that need
// sections.
bool has_magic(const uint8_t *p, size_t n) { return n >= 4 && std::memcmp(p, "\x7f" "ELF", 4) == 0; }

const char *header_problem(const std::vector<uint8_t> &file) {
  if (file.size() < EHDR_SIZE || !has_magic(file.data(), file.size())) return "not an ELF file";
  if (file[4] != 1 || file[5] != 1) return "not a 32-bit little-endian ELF file"; /* ELFCLASS32, ELFDATA2LSB */
  if (get16(file, E_MACHINE) != EM_MIPS) return "not a MIPS ELF file";
  return nullptr;
}

bool program_headers_fit(const std::vector<uint8_t> &file) {
  const uint16_t phentsize = get16(file, E_PHENTSIZE);
  // Summed in 64 bits, since an offset near 4 GiB would wrap in 32 and seem to fit.
  return phentsize >= PHDR_SIZE &&
         uint64_t{get32(file, E_PHOFF)} + uint64_t{phentsize} * program_headers(file) <= file.size();
}

bool section_headers_fit(const std::vector<uint8_t> &file) {
  const uint16_t shentsize = get16(file, E_SHENTSIZE);
  return shentsize >= SHDR_SIZE &&
         uint64_t{get32(file, E_SHOFF)} + uint64_t{shentsize} * section_headers(file) <= file.size() &&
         get16(file, E_SHSTRNDX) < section_headers(file);
}

bool sections_fit(const std::vector<uint8_t> &file) {
  for (uint32_t i = 0; i < section_headers(file); i++) {
    const size_t sh = section_header(file, i);
    // SHT_NOBITS sections occupy no file bytes, so their offset and size are not held to the file
    // size.
    if (get32(file, sh + SH_TYPE) != SHT_NOBITS &&
        uint64_t{get32(file, sh + SH_OFFSET)} + get32(file, sh + SH_SIZE) > file.size())
      return false;
  }
  return true;
}

// The running sum lives in the returned function and is never reset, so make a new one for each
// file. With a total of 16 MiB, two 10 MiB segments at one address fail on the second, at 20 MiB.
Fits fits_within_total(uint64_t total, Fits each) {
  return [total, each = std::move(each), sum = uint64_t{0}](uint32_t address, uint32_t size) mutable {
    sum += size;
    return sum <= total && each(address, size);
  };
}

// Use *image only after true: a later failure leaves the entry and any earlier segments in it.
bool parse_elf(const std::vector<uint8_t> &file, Image *image, std::string *error, const Fits &fits) {
  if (const char *problem = header_problem(file)) {
    *error = problem;
    return false;
  }
  image->entry = get32(file, E_ENTRY);
  if (!program_headers_fit(file)) {
    *error = "program headers lie outside the file";
    return false;
  }
  image->segments.clear();
  for (uint32_t i = 0; i < program_headers(file); i++) {
    const size_t ph = program_header(file, i);
    if (get32(file, ph + P_TYPE) != PT_LOAD) continue;
    const uint32_t offset = get32(file, ph + P_OFFSET);
    const uint32_t vaddr = get32(file, ph + P_VADDR);
    const uint32_t filesz = get32(file, ph + P_FILESZ);
    const uint32_t memsz = get32(file, ph + P_MEMSZ);
    // filesz above memsz is refused because the copy below would overrun a buffer of memsz bytes.
    if (static_cast<uint64_t>(offset) + filesz > file.size() || filesz > memsz) {
      *error = "a loadable segment lies outside the file";
      return false;
    }
    // An empty segment yields no entry and is not put to fits, though its file range was still
    // checked.
    if (memsz == 0) continue;
    if (fits && !fits(vaddr, memsz)) {
      char text[96];
      std::snprintf(text, sizeof text, "segment at 0x%08X (size 0x%08X) lies outside the board's memory",
                    static_cast<unsigned>(vaddr), static_cast<unsigned>(memsz));
      *error = text;
      return false;
    }
    // Zero-filled first, so with filesz 0x100 and memsz 0x180 the last 0x80 bytes stay zero.
    Segment segment{vaddr, std::vector<uint8_t>(memsz, 0), filesz};
    std::memcpy(segment.data.data(), file.data() + offset, filesz);
    image->segments.push_back(std::move(segment));
  }
  return true;
}

}  // namespace elf32
