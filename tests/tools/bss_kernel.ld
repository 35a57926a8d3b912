/* The test kernel above the wrapper's heap with a zero-filled part that
   reaches 0x85F00004, far past its file bytes: where an image for a board
   that places the initrd above the kernel's memory must put it. */
OUTPUT_ARCH(mips)
ENTRY(kernel_entry)
SECTIONS
{
  . = 0x85100000;
  .pad : { KEEP(*(.pad)) }
  ASSERT(. <= 0x85103000, "bss kernel: padding passes the entry at 0x85103000")
  . = 0x85103000;
  .text : { KEEP(*(.text.entry)) *(.text .text.*) *(.rodata .rodata.*) *(.data .data.*) }
  .bss (NOLOAD) : { *(.bss .bss.*) . = 0x85F00004; }
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.MIPS.options) }
}
