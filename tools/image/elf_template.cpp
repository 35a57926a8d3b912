/* Editing a linked ELF32 little-endian program (System V gABI layouts:
   header, program headers, section headers, symbols). */
#include "elf_template.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

/* Offsets of the fields used, in the ELF header, a program header, a
   section header and a symbol. */
constexpr size_t E_PHOFF = 28, E_SHOFF = 32, E_PHENTSIZE = 42, E_PHNUM = 44, E_SHENTSIZE = 46, E_SHNUM = 48,
                 E_SHSTRNDX = 50, E_MACHINE = 18;
constexpr size_t P_TYPE = 0, P_OFFSET = 4, P_VADDR = 8, P_PADDR = 12, P_FILESZ = 16, P_MEMSZ = 20;
constexpr size_t SH_NAME = 0, SH_TYPE = 4, SH_ADDR = 12, SH_OFFSET = 16, SH_SIZE = 20, SH_LINK = 24;
constexpr size_t ST_NAME = 0, ST_VALUE = 4, SYM_SIZE = 16;
constexpr uint32_t PT_LOAD = 1, SHT_SYMTAB = 2, SHT_NOBITS = 8;
constexpr uint16_t EM_MIPS = 8;
/* Sections after `.image` keep their alignment when they move by a
   multiple of this. */
constexpr uint32_t TAIL_ALIGN = 16;

uint32_t get(const std::vector<uint8_t> &f, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; i--) v = v << 8 | f[at + static_cast<size_t>(i)];
  return v;
}
void put(std::vector<uint8_t> &f, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) f[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

size_t phdr(const std::vector<uint8_t> &f, uint32_t i) { return get(f, E_PHOFF, 4) + size_t{get(f, E_PHENTSIZE, 2)} * i; }
size_t shdr(const std::vector<uint8_t> &f, uint32_t i) { return get(f, E_SHOFF, 4) + size_t{get(f, E_SHENTSIZE, 2)} * i; }
uint32_t phnum(const std::vector<uint8_t> &f) { return get(f, E_PHNUM, 2); }
uint32_t shnum(const std::vector<uint8_t> &f) { return get(f, E_SHNUM, 2); }

/* NUL-terminated name at offset in the string table of section strtab, or
   "" when it lies outside. */
const char *name_at(const std::vector<uint8_t> &f, uint32_t strtab, uint32_t offset) {
  const size_t sh = shdr(f, strtab);
  const size_t base = get(f, sh + SH_OFFSET, 4), size = get(f, sh + SH_SIZE, 4);
  if (offset >= size) return "";
  const auto *p = reinterpret_cast<const char *>(f.data() + base + offset);
  return std::memchr(p, 0, size - offset) ? p : "";
}

/* Index of the section `.image`, or 0. */
uint32_t image_section(const std::vector<uint8_t> &f) {
  const uint32_t strtab = get(f, E_SHSTRNDX, 2);
  for (uint32_t i = 1; i < shnum(f); i++)
    if (std::strcmp(name_at(f, strtab, get(f, shdr(f, i) + SH_NAME, 4)), ".image") == 0) return i;
  return 0;
}

/* Index of the loadable segment whose file bytes end where `.image` ends. */
uint32_t image_segment(const std::vector<uint8_t> &f, uint32_t section) {
  const size_t sh = shdr(f, section);
  const uint32_t end = get(f, sh + SH_OFFSET, 4) + get(f, sh + SH_SIZE, 4);
  for (uint32_t i = 0; i < phnum(f); i++) {
    const size_t ph = phdr(f, i);
    if (get(f, ph + P_TYPE, 4) == PT_LOAD && get(f, ph + P_OFFSET, 4) + get(f, ph + P_FILESZ, 4) == end &&
        get(f, ph + P_OFFSET, 4) <= get(f, sh + SH_OFFSET, 4))
      return i;
  }
  return UINT32_MAX;
}

/* File offset of [address, address + length) inside one loadable segment's
   file bytes, or SIZE_MAX. */
size_t file_offset(const std::vector<uint8_t> &f, uint32_t address, uint32_t length) {
  for (uint32_t i = 0; i < phnum(f); i++) {
    const size_t ph = phdr(f, i);
    const uint32_t vaddr = get(f, ph + P_VADDR, 4), filesz = get(f, ph + P_FILESZ, 4);
    if (get(f, ph + P_TYPE, 4) != PT_LOAD || address < vaddr) continue;
    if (uint64_t{address} - vaddr + length <= filesz) return get(f, ph + P_OFFSET, 4) + (address - vaddr);
  }
  return SIZE_MAX;
}

}  // namespace

bool template_read(const std::string &path, elf_template *t, std::string *error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open it";
    return false;
  }
  std::vector<uint8_t> &f = t->file;
  f.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (f.size() < 52 || std::memcmp(f.data(), "\x7f" "ELF\x01\x01", 6) != 0 || get(f, E_MACHINE, 2) != EM_MIPS) {
    *error = "not a 32-bit little-endian MIPS ELF file";
    return false;
  }
  if (get(f, E_PHENTSIZE, 2) < 32 || get(f, E_SHENTSIZE, 2) < 40 ||
      get(f, E_PHOFF, 4) + uint64_t{get(f, E_PHENTSIZE, 2)} * phnum(f) > f.size() ||
      get(f, E_SHOFF, 4) + uint64_t{get(f, E_SHENTSIZE, 2)} * shnum(f) > f.size() ||
      get(f, E_SHSTRNDX, 2) >= shnum(f)) {
    *error = "headers lie outside the file";
    return false;
  }
  for (uint32_t i = 0; i < shnum(f); i++) {
    const size_t sh = shdr(f, i);
    if (get(f, sh + SH_TYPE, 4) != SHT_NOBITS &&
        uint64_t{get(f, sh + SH_OFFSET, 4)} + get(f, sh + SH_SIZE, 4) > f.size()) {
      *error = "a section lies outside the file";
      return false;
    }
  }
  for (uint32_t i = 0; i < phnum(f); i++)
    if (uint64_t{get(f, phdr(f, i) + P_OFFSET, 4)} + get(f, phdr(f, i) + P_FILESZ, 4) > f.size()) {
      *error = "a segment lies outside the file";
      return false;
    }
  const uint32_t section = image_section(f);
  const uint32_t segment = section ? image_segment(f, section) : UINT32_MAX;
  if (segment == UINT32_MAX) {
    *error = "no .image section at the end of a loadable segment";
    return false;
  }
  const size_t ph = phdr(f, segment);
  if (get(f, ph + P_FILESZ, 4) != get(f, ph + P_MEMSZ, 4)) {
    *error = "the .image segment is not wholly file-backed";
    return false;
  }
  /* Later loadable segments would have to move in memory too. */
  for (uint32_t i = 0; i < phnum(f); i++)
    if (i != segment && get(f, phdr(f, i) + P_TYPE, 4) == PT_LOAD &&
        get(f, phdr(f, i) + P_VADDR, 4) > get(f, ph + P_VADDR, 4)) {
      *error = "a loadable segment follows .image";
      return false;
    }
  return true;
}

uint32_t template_image_address(const elf_template &t) {
  return get(t.file, shdr(t.file, image_section(t.file)) + SH_ADDR, 4);
}

bool template_symbol(const elf_template &t, const char *name, uint32_t *address) {
  const std::vector<uint8_t> &f = t.file;
  for (uint32_t i = 1; i < shnum(f); i++) {
    const size_t sh = shdr(f, i);
    if (get(f, sh + SH_TYPE, 4) != SHT_SYMTAB || get(f, sh + SH_LINK, 4) >= shnum(f)) continue;
    const uint32_t base = get(f, sh + SH_OFFSET, 4), count = get(f, sh + SH_SIZE, 4) / SYM_SIZE;
    for (uint32_t s = 0; s < count; s++) {
      const size_t sym = base + size_t{SYM_SIZE} * s;
      if (std::strcmp(name_at(f, get(f, sh + SH_LINK, 4), get(f, sym + ST_NAME, 4)), name) == 0) {
        *address = get(f, sym + ST_VALUE, 4);
        return true;
      }
    }
  }
  return false;
}

bool template_read_at(const elf_template &t, uint32_t address, void *out, uint32_t length) {
  const size_t at = file_offset(t.file, address, length);
  if (at == SIZE_MAX) return false;
  std::memcpy(out, t.file.data() + at, length);
  return true;
}

bool template_write_at(elf_template *t, uint32_t address, const void *in, uint32_t length) {
  const size_t at = file_offset(t->file, address, length);
  if (at == SIZE_MAX) return false;
  std::memcpy(t->file.data() + at, in, length);
  return true;
}

void template_set_image(elf_template *t, const std::vector<uint8_t> &bytes) {
  std::vector<uint8_t> &f = t->file;
  const uint32_t section = image_section(f), segment = image_segment(f, section);
  const size_t sh = shdr(f, section);
  const uint32_t start = get(f, sh + SH_OFFSET, 4), old_size = get(f, sh + SH_SIZE, 4);
  const uint32_t old_tail = start + old_size;
  const auto new_size = static_cast<uint32_t>(bytes.size());
  /* The tail (non-loaded sections and the section headers) starts on the
     first offset at or after the new end that keeps its alignment. */
  uint32_t new_tail = start + new_size;
  new_tail += (TAIL_ALIGN - (new_tail - old_tail) % TAIL_ALIGN) % TAIL_ALIGN;
  const uint32_t shift = new_tail - old_tail; /* modulo 2^32: the tail may move down */

  uint32_t end_symbol = 0;
  const bool move_end =
      template_symbol(*t, "_end", &end_symbol) && end_symbol == get(f, sh + SH_ADDR, 4) + old_size;
  std::vector<uint8_t> out(f.begin(), f.begin() + start);
  out.insert(out.end(), bytes.begin(), bytes.end());
  out.resize(new_tail, 0);
  out.insert(out.end(), f.begin() + old_tail, f.end());
  f.swap(out);

  if (get(f, E_SHOFF, 4) >= old_tail) put(f, E_SHOFF, get(f, E_SHOFF, 4) + shift);
  for (uint32_t i = 0; i < shnum(f); i++) {
    const size_t s = shdr(f, i);
    if (i != section && get(f, s + SH_OFFSET, 4) >= old_tail) put(f, s + SH_OFFSET, get(f, s + SH_OFFSET, 4) + shift);
  }
  put(f, shdr(f, section) + SH_SIZE, new_size);
  const size_t ph = phdr(f, segment);
  put(f, ph + P_FILESZ, get(f, ph + P_FILESZ, 4) - old_size + new_size);
  put(f, ph + P_MEMSZ, get(f, ph + P_MEMSZ, 4) - old_size + new_size);
  for (uint32_t i = 0; i < phnum(f); i++) {
    const size_t q = phdr(f, i);
    if (i != segment && get(f, q + P_OFFSET, 4) >= old_tail && get(f, q + P_FILESZ, 4) != 0)
      put(f, q + P_OFFSET, get(f, q + P_OFFSET, 4) + shift);
  }
  if (!move_end) return;
  for (uint32_t i = 1; i < shnum(f); i++) {
    const size_t sym_sh = shdr(f, i);
    if (get(f, sym_sh + SH_TYPE, 4) != SHT_SYMTAB) continue;
    const uint32_t base = get(f, sym_sh + SH_OFFSET, 4), count = get(f, sym_sh + SH_SIZE, 4) / SYM_SIZE;
    for (uint32_t k = 0; k < count; k++) {
      const size_t sym = base + size_t{SYM_SIZE} * k;
      if (std::strcmp(name_at(f, get(f, sym_sh + SH_LINK, 4), get(f, sym + ST_NAME, 4)), "_end") == 0)
        put(f, sym + ST_VALUE, end_symbol - old_size + new_size);
    }
  }
}

std::vector<uint8_t> template_flat(const elf_template &t) {
  const std::vector<uint8_t> &f = t.file;
  uint32_t low = UINT32_MAX, high = 0;
  for (uint32_t i = 0; i < phnum(f); i++) {
    const size_t ph = phdr(f, i);
    if (get(f, ph + P_TYPE, 4) != PT_LOAD || get(f, ph + P_FILESZ, 4) == 0) continue;
    low = std::min(low, get(f, ph + P_PADDR, 4));
    high = std::max(high, get(f, ph + P_PADDR, 4) + get(f, ph + P_FILESZ, 4));
  }
  std::vector<uint8_t> flat(low < high ? high - low : 0, 0);
  for (uint32_t i = 0; i < phnum(f); i++) {
    const size_t ph = phdr(f, i);
    if (get(f, ph + P_TYPE, 4) != PT_LOAD || get(f, ph + P_FILESZ, 4) == 0) continue;
    const uint32_t offset = get(f, ph + P_OFFSET, 4);
    std::copy(f.begin() + offset, f.begin() + offset + get(f, ph + P_FILESZ, 4),
              flat.begin() + (get(f, ph + P_PADDR, 4) - low));
  }
  return flat;
}
