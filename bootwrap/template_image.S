# The template's .image section: one zero word, replaced by the image tool
# with the kernel's gzip member and the initrd block.
        .section .image, "a"
        .word   0
