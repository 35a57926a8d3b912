/* The listing of an image file, ELF or flash image. */
#include "image_list.h"

#include "elf32.h"
#include "layout.h"
#include "splash_image.h"
#include "splash_layout.h"
#include "wrapper_image.h"

namespace {

/* Loaded memory of an image file: an ELF file's segments, each checked
   against ram_end before it is allocated, or a flash image at the given
   base. An ELF file must hold its section headers and sections: a file
   cut short loses them first. */
[[nodiscard]] bool image_memory(const std::vector<uint8_t> &file, uint32_t flash_base, uint64_t ram_end,
                                std::vector<loaded_bytes> *memory, std::string *error) {
  memory->clear();
  if (!elf32::has_magic(file.data(), file.size())) {
    memory->push_back({flash_base, file, static_cast<uint32_t>(file.size())});
    return true;
  }
  elf32::Image elf;
  if (!elf32::parse_elf(file, &elf, error, ram_fits(ram_end))) return false;
  if (elf32::section_headers(file) > 0 && !(elf32::section_headers_fit(file) && elf32::sections_fit(file))) {
    *error = "the file ends before its sections do (cut short?)";
    return false;
  }
  *memory = std::move(elf.segments);
  return true;
}

}  // namespace

bool image_list(const std::vector<uint8_t> &file, uint64_t ram_end, const gz_scratch &scratch, std::FILE *out,
                std::string *error) {
  std::vector<loaded_bytes> memory;
  if (!image_memory(file, WRAPPER_BASE, ram_end, &memory, error)) return false;
  if (wrapper_has_params(memory)) return wrapper_list(memory, ram_end, scratch, out, error);
  if (!image_memory(file, LOAD_ADDRESS, ram_end, &memory, error)) return false;
  return splash_list(memory, out, error);
}
