/* The test kernel linked for other addresses than the wrapper's defaults:
   loaded at 0x80400000, a gap after its padding, entered at 0x80403000. */
OUTPUT_ARCH(mips)
ENTRY(kernel_entry)
SECTIONS
{
  . = 0x80400000;
  .pad : { KEEP(*(.pad)) }
  ASSERT(. <= 0x80403000, "alt kernel: padding passes the entry at 0x80403000")
  . = 0x80403000;
  .text : { KEEP(*(.text.entry)) *(.text .text.*) *(.rodata .rodata.*) *(.data .data.*) *(.bss .bss.*) }
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.MIPS.options) }
}
