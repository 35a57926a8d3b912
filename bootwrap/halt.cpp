/* boot_halt: the framed fatal message and the halt loop. */
#include "halt.h"

#include "console.h"

void boot_halt(const char *message) {
  console_puts("\n\n");
  console_puts(message);
  console_puts("\n\n -- System halted");
  for (;;) __asm__ volatile("1: b 1b\n nop");
}
