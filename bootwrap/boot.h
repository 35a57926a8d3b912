/* The boot sequence, called by boot_entry. */
#ifndef BOOTWRAP_BOOT_H
#define BOOTWRAP_BOOT_H

#include <stdint.h>

/* Sets up the console, reports the layout, unpacks the kernel and places
   the initrd block; returns only after a successful unpacking. Called from
   boot_entry's assembly by its plain name. */
extern "C" void boot_main(uint32_t load_address, uint32_t word_count, uint32_t fw_arg0, uint32_t fw_arg1);

#endif
