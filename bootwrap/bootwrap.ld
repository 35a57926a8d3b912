/* bootwrap: code with its constant tables and texts at WRAPPER_BASE, then
   the zero-initialised area (ending with the stack), the initialised data,
   and .image at the next 4 KiB boundary, which must be IMAGE_BASE. */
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
  . = ALIGN(4096);
  ASSERT(. <= 0x8200F000, "bootwrap: code, zero-initialised area and data pass IMAGE_BASE 0x8200F000")
  . = 0x8200F000;
  .image : { KEEP(*(.image)) }
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.MIPS.options) }
}
