# The template's image section: one zero word (no container), replaced by
# the image tool with the picture container. Writable: the decoder gives
# bytes back by storing them in front of its read cursor.
        .section .image, "aw"
        .word   0
