/* The project's test kernel: entered at KERNEL_ENTRY_ADDRESS with the
   firmware's a0-a3, it prints them on serial port 0 and halts. Its image
   starts at KERNEL_LOAD_ADDRESS with padding of mixed compressible and
   incompressible bytes, so that unpacking it exercises every block kind. */
#include <stdint.h>

#define PORT0   0xBE000010u
#define LSR     5
#define LSR_TEMT 0x40

static void put(char c) {
  volatile uint8_t *uart = (volatile uint8_t *)PORT0;
  while (!(uart[LSR] & LSR_TEMT)) {
  }
  uart[0] = (uint8_t)c;
}

static void puts_crlf(const char *s) {
  for (; *s; s++) {
    put(*s);
    if (*s == '\n') put('\r');
  }
}

static void hex(uint32_t v) {
  for (int i = 28; i >= 0; i -= 4) put("0123456789ABCDEF"[(v >> i) & 0xF]);
}

__attribute__((section(".text.entry"), noreturn, used)) void kernel_entry(uint32_t a0, uint32_t a1,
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
