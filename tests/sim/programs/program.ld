/* Tiny test programs: code and data from 0x80010000. */
OUTPUT_ARCH(mips)
ENTRY(_start)
SECTIONS
{
  . = 0x80010000;
  .text : { *(.text .text.*) *(.rodata .rodata.*) *(.data .data.*) *(.bss .bss.*) }
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) }
}
