/* splash: code at LOAD_ADDRESS, then the zero-filled data section, then the
   image section holding the picture container at 0x800C5000. */
OUTPUT_ARCH(mips)
ENTRY(_start)
PHDRS { image PT_LOAD FLAGS(7); }
SECTIONS
{
  . = 0x800C0000;
  .text : { KEEP(*(.text.start)) *(.text .text.*) *(.rodata .rodata.*) } :image
  . = ALIGN(16);
  _fdata = .;
  /* Loaded as zeros up to the image section: the program has no
     initialised data, and the container search passes over them. */
  .data : {
    *(.data .data.*) *(.sdata .sdata.*) *(.bss .bss.*) *(.sbss .sbss.*) *(COMMON) *(.got)
    . = 0x800C5000;
  } :image
  .image : { KEEP(*(.image)) } :image
  _end = .;
  ASSERT(ADDR(.image) == 0x800C5000, "code and data must end below 0x800C5000")
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.eh_frame) }
}
