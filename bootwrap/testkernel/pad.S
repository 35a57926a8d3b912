# Padding from KERNEL_LOAD_ADDRESS up to the entry: generated test bytes.
        .section .pad, "a"
        .incbin PAD_FILE
