/* A linked MIPS program used as a template by the image tool: words patched
   at program addresses, the contents of its last loaded section `.image`
   replaced, and the result written as ELF (symbols and debug sections kept)
   and as a flat binary, as `llvm-objcopy -O binary` would write it. */
#ifndef TOOLS_IMAGE_ELF_TEMPLATE_H
#define TOOLS_IMAGE_ELF_TEMPLATE_H

#include <cstdint>
#include <string>
#include <vector>

struct elf_template {
  std::vector<uint8_t> file; /* the ELF file as it is being edited */
};

/* Reads a 32-bit little-endian ELF file that has an `.image` section at the
   end of its last loadable segment; false with the reason in *error. */
[[nodiscard]] bool template_read(const std::string &path, elf_template *t, std::string *error);

/* Program address of the `.image` section, and of a symbol (false when the
   template has no such symbol). */
[[nodiscard]] uint32_t template_image_address(const elf_template &t);
[[nodiscard]] bool template_symbol(const elf_template &t, const char *name, uint32_t *address);

/* Reads or writes file-backed bytes of the loaded image; false when the
   range is not wholly inside one loadable segment's file bytes. */
[[nodiscard]] bool template_read_at(const elf_template &t, uint32_t address, void *out, uint32_t length);
[[nodiscard]] bool template_write_at(elf_template *t, uint32_t address, const void *in, uint32_t length);

/* Makes bytes the contents of `.image`; the sections and headers after it
   move in the file, and a symbol `_end` that marked the section's end
   moves with it. */
void template_set_image(elf_template *t, const std::vector<uint8_t> &bytes);

/* The loaded image from its lowest to its highest file-backed address, gaps
   filled with zeros. */
[[nodiscard]] std::vector<uint8_t> template_flat(const elf_template &t);

#endif
