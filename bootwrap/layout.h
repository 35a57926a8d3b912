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
#define HEAP_START            LAYOUT_U(0x84000000) /* decoder table heap, 16 MiB */
#define HEAP_END              LAYOUT_U(0x85000000)
#define INITRD_MAGIC          LAYOUT_U(0x494E5244) /* "DRNI" in memory, little-endian */

/* Default kernel and initrd addresses. An image's own values are in its
   parameter block below; these are what the image tool puts there unless
   told otherwise. */
#define KERNEL_LOAD_ADDRESS   LAYOUT_U(0x80100000) /* decompressed kernel, written upward */
#define KERNEL_ENTRY_ADDRESS  LAYOUT_U(0x80272040) /* where control passes to the kernel */
#define INITRD_DEST_ADDRESS   LAYOUT_U(0x802E0FF8) /* initrd block copy; payload at +8 = 0x802E1000 */

/* The parameter block: eight little-endian words in the last 32 bytes
   below IMAGE_BASE (bootwrap.ld places it), written by the image tool when
   it puts the kernel into .image, read by the wrapper as constants of its
   image. Byte offsets: */
#define BOOT_PARAMS_SIZE      32
#define BOOT_PARAMS_ADDRESS   (IMAGE_BASE - BOOT_PARAMS_SIZE) /* 0x8200EFE0 */
#define BP_MAGIC              0  /* BOOT_PARAMS_MAGIC: marks a wrapper image */
#define BP_KERNEL_GZ_SIZE     4  /* KERNEL_GZ_SIZE: the member's storage in .image, a multiple of 4 */
#define BP_LOAD_ADDRESS       8  /* where the kernel is unpacked */
#define BP_ENTRY_ADDRESS      12 /* where control passes to it */
#define BP_INITRD_DEST        16 /* where the initrd block is copied (payload at +8) */
#define BP_BOARD              20 /* the board the image is for (boards.h); 0: the device */
#define BOOT_PARAMS_MAGIC     LAYOUT_U(0x50575442) /* "BTWP" in memory */

#endif
