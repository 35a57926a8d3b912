/* The project's test kernel: entered at KERNEL_ENTRY_ADDRESS with the
   firmware's a0-a3, it prints them on the console port and halts. Its image
   starts at KERNEL_LOAD_ADDRESS with padding of mixed compressible and
   incompressible bytes, so that unpacking it exercises every block kind. */
#include <stdint.h>

namespace {

/* The console's 16550, as the wrapper left it set up: the device's port 0
   unless the build names another board's (CONSOLE_BASE, an uncached
   address; CONSOLE_SHIFT, the register spacing). */
#ifndef CONSOLE_BASE
#define CONSOLE_BASE 0xBE000010u
#endif
#ifndef CONSOLE_SHIFT
#define CONSOLE_SHIFT 0
#endif
constexpr unsigned LSR = 5 << CONSOLE_SHIFT;
constexpr uint8_t LSR_TEMT = 0x40;

void put(char c) {
  auto *uart = reinterpret_cast<volatile uint8_t *>(CONSOLE_BASE);
  while (!(uart[LSR] & LSR_TEMT)) {
  }
  uart[0] = static_cast<uint8_t>(c);
}

void puts_crlf(const char *s) {
  for (; *s; s++) {
    put(*s);
    if (*s == '\n') put('\r');
  }
}

void hex(uint32_t v) {
  for (int i = 28; i >= 0; i -= 4) put("0123456789ABCDEF"[(v >> i) & 0xF]);
}

}  // namespace

/* The linker script's ENTRY names it: C linkage keeps the name plain. */
extern "C" [[noreturn]] __attribute__((section(".text.entry"), used)) void kernel_entry(uint32_t a0, uint32_t a1,
                                                                                        uint32_t a2, uint32_t a3) {
  puts_crlf("test kernel: a0=");
  hex(a0);
  puts_crlf(" a1=");
  hex(a1);
  puts_crlf(" a2=");
  hex(a2);
  puts_crlf(" a3=");
  hex(a3);
  puts_crlf("\n");
  for (;;) __asm__ volatile("1: b 1b\n nop");
}
