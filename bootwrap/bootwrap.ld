/* bootwrap: code with its constant tables and texts at WRAPPER_BASE, then
   the zero-initialised area (ending with the stack), the initialised data,
   the parameter block in the last 32 bytes below IMAGE_BASE, and .image at
   IMAGE_BASE. The template link leaves .image empty: the image tool fills
   it and the parameter block (layout.h). */
OUTPUT_ARCH(mips)
ENTRY(boot_entry)
SECTIONS
{
  . = 0x82000000;
  .text : { KEEP(*(.text.entry)) *(.text .text.*) *(.rodata .rodata.*) }
  . = ALIGN(8);
  .bss (NOLOAD) : {
    _fbss = .;
    *(.bss .bss.* .sbss .sbss.* COMMON)
    *(.stack)
    . = ALIGN(4);
    _ebss = .;
  }
  .data : { *(.data .data.*) *(.sdata .sdata.*) }
  ASSERT(. <= 0x8200EFE0, "bootwrap: code, zero-initialised area and data pass the parameter block at 0x8200EFE0")
  . = 0x8200EFE0;
  .boot_params : { KEEP(*(.boot_params)) }
  ASSERT(SIZEOF(.boot_params) == 32, "bootwrap: the parameter block is 32 bytes")
  . = 0x8200F000;
  .image : { KEEP(*(.image)) }
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.MIPS.options) }
}
