/* splash: code at LOAD_ADDRESS, then the zero-filled data section, then the
   image section holding the picture container. */
OUTPUT_ARCH(mips)
ENTRY(_start)
SECTIONS
{
  . = 0x800C0000;
  .text : { KEEP(*(.text.start)) *(.text .text.*) *(.rodata .rodata.*) }
  . = ALIGN(16);
  _fdata = .;
  .data : { *(.data .data.*) *(.sdata .sdata.*) *(.bss .bss.*) *(.sbss .sbss.*) *(COMMON) }
  .image : { KEEP(*(.image)) }
  _end = .;
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) }
}
