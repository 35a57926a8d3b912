/* Editing a linked ELF32 little-endian program through the layouts of
   elf32.h: the `.image` section and the headers and symbols after it. */
#include "elf_template.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "elf32.h"

namespace {

using namespace elf32;

/* Sections after `.image` keep their alignment when they move by a
   multiple of this. */
constexpr uint32_t TAIL_ALIGN = 16;

/* NUL-terminated name at offset in the string table of section strtab, or
   "" when it lies outside. */
const char *name_at(const std::vector<uint8_t> &f, uint32_t strtab, uint32_t offset) {
  const size_t sh = section_header(f, strtab);
  const size_t base = get32(f, sh + SH_OFFSET), size = get32(f, sh + SH_SIZE);
  // An empty table ends here too, since no offset is below size 0. The memchr below then makes
  // sure that the name ends inside the table, so callers can hand the result to strcmp.
  if (offset >= size) return "";
  const auto *p = reinterpret_cast<const char *>(f.data() + base + offset);
  return std::memchr(p, 0, size - offset) ? p : "";
}

/* Index of the section `.image`, or 0. */
uint32_t image_section(const std::vector<uint8_t> &f) {
  const uint32_t strtab = get16(f, E_SHSTRNDX);
  // Section index 0 is ELF's reserved null entry, so the search starts at 1 and 0 is free to mean
  // "not found".
  for (uint32_t i = 1; i < section_headers(f); i++)
    if (std::strcmp(name_at(f, strtab, get32(f, section_header(f, i) + SH_NAME)), ".image") == 0) return i;
  return 0;
}

/* Index of the loadable segment whose file bytes end where `.image` ends. */
uint32_t image_segment(const std::vector<uint8_t> &f, uint32_t section) {
  const size_t sh = section_header(f, section);
  const uint32_t end = get32(f, sh + SH_OFFSET) + get32(f, sh + SH_SIZE);
  for (uint32_t i = 0; i < program_headers(f); i++) {
    const size_t ph = program_header(f, i);
    // Equal ends mean that no loaded bytes of this segment follow `.image`, so template_set_image
    // can resize it by changing only the segment's sizes, without moving anything else in it.
    if (get32(f, ph + P_TYPE) == PT_LOAD && get32(f, ph + P_OFFSET) + get32(f, ph + P_FILESZ) == end &&
        get32(f, ph + P_OFFSET) <= get32(f, sh + SH_OFFSET))
      return i;
  }
  return UINT32_MAX;
}

/* File offset of [address, address + length) inside one loadable segment's
   file bytes, or SIZE_MAX. */
size_t file_offset(const std::vector<uint8_t> &f, uint32_t address, uint32_t length) {
  for (uint32_t i = 0; i < program_headers(f); i++) {
    const size_t ph = program_header(f, i);
    const uint32_t vaddr = get32(f, ph + P_VADDR), filesz = get32(f, ph + P_FILESZ);
    if (get32(f, ph + P_TYPE) != PT_LOAD || address < vaddr) continue;
    // The sum is 64-bit so that a large length cannot wrap and pass the test. The bound is the
    // file size, not the memory size: zero-filled memory has no bytes in the file to read or
    // patch.
    if (uint64_t{address} - vaddr + length <= filesz) return get32(f, ph + P_OFFSET) + (address - vaddr);
  }
  return SIZE_MAX;
}

}  // namespace

// The other template functions index the file from its header fields without repeating these range
// checks, so they need a template for which this returned true. On failure t->file still holds
// whatever was read.
bool template_read(const std::string &path, elf_template *t, std::string *error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open it";
    return false;
  }
  std::vector<uint8_t> &f = t->file;
  f.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (header_problem(f)) {
    *error = "not a 32-bit little-endian MIPS ELF file";
    return false;
  }
  if (!program_headers_fit(f) || !section_headers_fit(f)) {
    *error = "headers lie outside the file";
    return false;
  }
  for (uint32_t i = 0; i < section_headers(f); i++) {
    const size_t sh = section_header(f, i);
    // A SHT_NOBITS section takes no space in the file, so its offset and size may point past the
    // end. For the others the 64-bit sum keeps offset + size from wrapping.
    if (get32(f, sh + SH_TYPE) != SHT_NOBITS &&
        uint64_t{get32(f, sh + SH_OFFSET)} + get32(f, sh + SH_SIZE) > f.size()) {
      *error = "a section lies outside the file";
      return false;
    }
  }
  for (uint32_t i = 0; i < program_headers(f); i++)
    if (uint64_t{get32(f, program_header(f, i) + P_OFFSET)} + get32(f, program_header(f, i) + P_FILESZ) > f.size()) {
      *error = "a segment lies outside the file";
      return false;
    }
  const uint32_t section = image_section(f);
  const uint32_t segment = section ? image_segment(f, section) : UINT32_MAX;
  if (segment == UINT32_MAX) {
    *error = "no .image section at the end of a loadable segment";
    return false;
  }
  const size_t ph = program_header(f, segment);
  // Zero-filled memory after the file bytes would sit right behind `.image`, and a larger image
  // would grow into its addresses.
  if (get32(f, ph + P_FILESZ) != get32(f, ph + P_MEMSZ)) {
    *error = "the .image segment is not wholly file-backed";
    return false;
  }
  /* Later loadable segments would have to move in memory too. */
  for (uint32_t i = 0; i < program_headers(f); i++)
    if (i != segment && get32(f, program_header(f, i) + P_TYPE) == PT_LOAD &&
        get32(f, program_header(f, i) + P_VADDR) > get32(f, ph + P_VADDR)) {
      *error = "a loadable segment follows .image";
      return false;
    }
  return true;
}

uint32_t template_image_address(const elf_template &t) {
  return get32(t.file, section_header(t.file, image_section(t.file)) + SH_ADDR);
}

bool template_symbol(const elf_template &t, const char *name, uint32_t *address) {
  const std::vector<uint8_t> &f = t.file;
  for (uint32_t i = 1; i < section_headers(f); i++) {
    const size_t sh = section_header(f, i);
    // SH_LINK of a symbol table is the index of the section with its names; a table whose link is
    // out of range is passed over.
    if (get32(f, sh + SH_TYPE) != SHT_SYMTAB || get32(f, sh + SH_LINK) >= section_headers(f)) continue;
    const uint32_t base = get32(f, sh + SH_OFFSET), count = get32(f, sh + SH_SIZE) / SYM_SIZE;
    for (uint32_t s = 0; s < count; s++) {
      const size_t sym = base + size_t{SYM_SIZE} * s;
      if (std::strcmp(name_at(f, get32(f, sh + SH_LINK), get32(f, sym + ST_NAME)), name) == 0) {
        *address = get32(f, sym + ST_VALUE);
        return true;
      }
    }
  }
  return false;
}

// Addresses are virtual (P_VADDR), and the whole range must lie in one segment's file bytes: a
// range across two segments fails even if they adjoin. On failure *out is left untouched.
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
  // Both lookups must succeed, as they do after template_read. The section and segment ends are
  // changed by the same amount below, so they still match afterwards.
  const uint32_t section = image_section(f), segment = image_segment(f, section);
  const size_t sh = section_header(f, section);
  const uint32_t start = get32(f, sh + SH_OFFSET), old_size = get32(f, sh + SH_SIZE);
  const uint32_t old_tail = start + old_size;
  const auto new_size = static_cast<uint32_t>(bytes.size());
  /* The tail (non-loaded sections and the section headers) starts on the
     first offset at or after the new end that keeps its alignment. */
  uint32_t new_tail = start + new_size;
  // Only the distance moved has to be a multiple of 16. If the old tail is at 0x1123 and the new
  // bytes end at 0x1200, the distance 0xDD leaves remainder 13, so 3 is added: the tail goes to
  // 0x1203, a move of 0xE0. Unsigned wrapping gives the right remainder for a shrinking image too,
  // because 16 divides 2^32.
  new_tail += (TAIL_ALIGN - (new_tail - old_tail) % TAIL_ALIGN) % TAIL_ALIGN;
  const uint32_t shift = new_tail - old_tail; /* modulo 2^32: the tail may move down */

  uint32_t end_symbol = 0;
  // This is decided before the file is rebuilt, while the section header still holds the old size.
  // `_end` is moved only if it marks the end of `.image`; elsewhere it keeps its value.
  const bool move_end =
      template_symbol(*t, "_end", &end_symbol) && end_symbol == get32(f, sh + SH_ADDR) + old_size;
  std::vector<uint8_t> out(f.begin(), f.begin() + start);
  out.insert(out.end(), bytes.begin(), bytes.end());
  out.resize(new_tail, 0);
  out.insert(out.end(), f.begin() + old_tail, f.end());
  f.swap(out);

  // This goes first after the swap: the section headers are part of the tail and are found through
  // E_SHOFF, so the loop below would otherwise read them at their old place. For the same reason
  // sh is stale from here on, and the header is looked up again.
  if (get32(f, E_SHOFF) >= old_tail) put32(f, E_SHOFF, get32(f, E_SHOFF) + shift);
  for (uint32_t i = 0; i < section_headers(f); i++) {
    const size_t s = section_header(f, i);
    // `.image` itself is excluded because, when its old size is 0, its own offset equals old_tail
    // and it would be shifted away from its bytes.
    if (i != section && get32(f, s + SH_OFFSET) >= old_tail) put32(f, s + SH_OFFSET, get32(f, s + SH_OFFSET) + shift);
  }
  put32(f, section_header(f, section) + SH_SIZE, new_size);
  const size_t ph = program_header(f, segment);
  // File and memory size change alike, so the segment stays wholly file-backed. The padding before
  // the tail is not counted in either.
  put32(f, ph + P_FILESZ, get32(f, ph + P_FILESZ) - old_size + new_size);
  put32(f, ph + P_MEMSZ, get32(f, ph + P_MEMSZ) - old_size + new_size);
  for (uint32_t i = 0; i < program_headers(f); i++) {
    const size_t q = program_header(f, i);
    // A segment without file bytes has nothing in the tail to follow, so its offset is left alone.
    if (i != segment && get32(f, q + P_OFFSET) >= old_tail && get32(f, q + P_FILESZ) != 0)
      put32(f, q + P_OFFSET, get32(f, q + P_OFFSET) + shift);
  }
  if (!move_end) return;
  for (uint32_t i = 1; i < section_headers(f); i++) {
    const size_t sym_sh = section_header(f, i);
    if (get32(f, sym_sh + SH_TYPE) != SHT_SYMTAB) continue;
    // SH_OFFSET has been shifted by now, so this reads the symbols at their new place; the pass
    // has to come after the header updates.
    const uint32_t base = get32(f, sym_sh + SH_OFFSET), count = get32(f, sym_sh + SH_SIZE) / SYM_SIZE;
    for (uint32_t k = 0; k < count; k++) {
      const size_t sym = base + size_t{SYM_SIZE} * k;
      // Every symbol of this name is updated, in each symbol table. With an old size of 0x300 and
      // a new one of 0x500, 0x80101300 becomes 0x80101500.
      if (std::strcmp(name_at(f, get32(f, sym_sh + SH_LINK), get32(f, sym + ST_NAME)), "_end") == 0)
        put32(f, sym + ST_VALUE, end_symbol - old_size + new_size);
    }
  }
}

// Two passes over the same segments: the first finds the range of physical addresses they cover,
// the second copies each one to its distance from the lowest.
std::vector<uint8_t> template_flat(const elf_template &t) {
  const std::vector<uint8_t> &f = t.file;
  uint32_t low = UINT32_MAX, high = 0;
  for (uint32_t i = 0; i < program_headers(f); i++) {
    const size_t ph = program_header(f, i);
    if (get32(f, ph + P_TYPE) != PT_LOAD || get32(f, ph + P_FILESZ) == 0) continue;
    low = std::min(low, get32(f, ph + P_PADDR));
    high = std::max(high, get32(f, ph + P_PADDR) + get32(f, ph + P_FILESZ));
  }
  // With nothing to load, low stays above high and the result is empty. Segments of 0x200 bytes at
  // 0x1000 and 0x100 bytes at 0x1400 give 0x500 bytes, in which the gap from 0x200 to 0x400 stays
  // zero.
  std::vector<uint8_t> flat(low < high ? high - low : 0, 0);
  for (uint32_t i = 0; i < program_headers(f); i++) {
    const size_t ph = program_header(f, i);
    if (get32(f, ph + P_TYPE) != PT_LOAD || get32(f, ph + P_FILESZ) == 0) continue;
    const uint32_t offset = get32(f, ph + P_OFFSET);
    std::copy(f.begin() + offset, f.begin() + offset + get32(f, ph + P_FILESZ),
              flat.begin() + (get32(f, ph + P_PADDR) - low));
  }
  return flat;
}
