/* boot_main: console set-up, the layout report, kernel unpacking and the
   initrd hand-off at the addresses of the image's parameter block. */
#include "boot.h"

#include "boards.h"
#include "console.h"
#include "gzip.h"
#include "layout.h"

namespace {

/* A word of the parameter block: a constant of this image, written by the
   image tool (KERNEL_GZ_SIZE is a multiple of 4 there: the initrd magic and
   length are read as aligned words). */
[[nodiscard]] uint32_t boot_param(uint32_t offset) {
  return *reinterpret_cast<const volatile uint32_t *>(BOOT_PARAMS_ADDRESS + offset);
}

void line2(const char *label, uint32_t first, uint32_t second) {
  console_puts(label);
  console_hex32(first);
  console_puts(" ");
  console_hex32(second);
  console_puts("\n");
}

/* A pointer the firmware handed over is followed only when it lies in the
   kernel segments; anything else (null, user space) is left alone. */
[[nodiscard]] bool kernel_pointer(uint32_t p) { return (p & 0xC0000000u) == 0x80000000u; }

void clear_argument(uint32_t argv, unsigned index) {
  if (!kernel_pointer(argv)) return;
  uint32_t text = reinterpret_cast<volatile uint32_t *>(argv)[index];
  if (kernel_pointer(text)) *reinterpret_cast<volatile uint8_t *>(text) = 0;
}

}  // namespace

void boot_main(uint32_t load_address, uint32_t word_count, [[maybe_unused]] uint32_t fw_arg0, uint32_t fw_arg1) {
  const uint32_t kernel_gz_size = boot_param(BP_KERNEL_GZ_SIZE);
  const uint32_t kernel_load = boot_param(BP_LOAD_ADDRESS);
  const uint32_t initrd_dest = boot_param(BP_INITRD_DEST);
  console_base = uart_setup(0);
  line2("loaded at:     ", load_address, load_address + 4 * word_count);
  line2("zimage at:     ", IMAGE_BASE, IMAGE_BASE + kernel_gz_size);
  heap_init(HEAP_START, HEAP_END);
  console_puts("Uncompressing Linux at load address ");
  console_hex32(kernel_load);
  console_puts("\n");
  gz_unpack(reinterpret_cast<uint8_t *>(kernel_load), reinterpret_cast<const uint8_t *>(IMAGE_BASE),
            kernel_gz_size);

  const auto *block = reinterpret_cast<const volatile uint32_t *>(IMAGE_BASE + kernel_gz_size);
  if (block[0] == INITRD_MAGIC) {
    uint32_t total = block[1] + 8;
    uint32_t start = IMAGE_BASE + kernel_gz_size;
    line2("initrd at:     ", start, start + total);
    /* Ascending copy, a word at a time: both ends are word aligned. */
    auto *to = reinterpret_cast<volatile uint32_t *>(initrd_dest);
    uint32_t words = total / 4;
    for (uint32_t i = 0; i < words; i++) to[i] = block[i];
    const auto *from_tail = reinterpret_cast<const volatile uint8_t *>(start + 4 * words);
    auto *to_tail = reinterpret_cast<volatile uint8_t *>(initrd_dest + 4 * words);
    for (uint32_t i = 0; i < total % 4; i++) to_tail[i] = from_tail[i];
    line2("relocated to:  ", initrd_dest, initrd_dest + total);
    /* The device's kernel knows the initrd's place; argument strings 1
       and 2 are emptied for it. Entry 0 and later entries stay. On other
       boards the strings are the kernel's command line, which names the
       initrd, and stay as the boot loader passed them. */
    if (boot_param(BP_BOARD) == BOARD_DEVICE) {
      clear_argument(fw_arg1, 1);
      clear_argument(fw_arg1, 2);
    }
  }
  console_puts("Booting linux kernel\n");
}
