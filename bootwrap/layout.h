/* Fixed addresses and sizes of the boot wrapper's memory map (kernel-segment
   addresses: 0x8xxxxxxx cached, 0xAxxxxxxx/0xBxxxxxxx uncached, physical =
   low 29 bits). Shared by the wrapper, its image tool and its tests. */
#ifndef BOOTWRAP_LAYOUT_H
#define BOOTWRAP_LAYOUT_H

/* Unsigned in C++, plain numbers for the assembler (entry.S includes this
   header, so these stay macros). */
#ifdef __ASSEMBLER__
#define LAYOUT_U(x) x
#else
#define LAYOUT_U(x) x##u
#endif

#define WRAPPER_BASE          LAYOUT_U(0x82000000) /* link and load address, boot_entry first */
#define IMAGE_BASE            LAYOUT_U(0x8200F000) /* .image, the next 4 KiB boundary after the data */
#define KERNEL_LOAD_ADDRESS   LAYOUT_U(0x80100000) /* decompressed kernel, written upward */
#define KERNEL_ENTRY_ADDRESS  LAYOUT_U(0x80272040) /* where control passes to the kernel */
#define INITRD_DEST_ADDRESS   LAYOUT_U(0x802E0FF8) /* initrd block copy; payload at +8 = 0x802E1000 */
#define HEAP_START            LAYOUT_U(0x84000000) /* decoder table heap, 16 MiB */
#define HEAP_END              LAYOUT_U(0x85000000)
#define INITRD_MAGIC          LAYOUT_U(0x494E5244) /* "DRNI" in memory, little-endian */

#endif
