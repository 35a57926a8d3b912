/* Test kernel: its image starts at KERNEL_LOAD_ADDRESS with padding; the
   entry lies at KERNEL_ENTRY_ADDRESS. */
OUTPUT_ARCH(mips)
ENTRY(kernel_entry)
SECTIONS
{
  . = 0x80100000;
  .pad : { KEEP(*(.pad)) }
  ASSERT(. <= 0x80272040, "test kernel: padding passes the entry at 0x80272040")
  . = 0x80272040;
  .text : { KEEP(*(.text.entry)) *(.text .text.*) *(.rodata .rodata.*) *(.data .data.*) *(.bss .bss.*) }
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.MIPS.options) }
}
