/* bootwrap: code at WRAPPER_BASE, then the zero-initialised area and the
   data, then .image at the next 4 KiB boundary. */
OUTPUT_ARCH(mips)
ENTRY(boot_entry)
SECTIONS
{
  . = 0x82000000;
  .text : { KEEP(*(.text.entry)) *(.text .text.*) *(.rodata .rodata.*) }
  .bss (NOLOAD) : { _fbss = .; *(.bss .bss.*) *(.sbss .sbss.*) *(COMMON) _ebss = .; }
  .data : { *(.data .data.*) *(.sdata .sdata.*) }
  . = ALIGN(4096);
  .image : { KEEP(*(.image)) }
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) }
}
