// Paints a 2x2 picture at the frame buffer's top-left corner through the
// uncached window and reads a word back through the cached one (they alias).
        .set    noreorder
        .text
        .globl  _start
_start:
        lui     $t0, 0xa780
        lui     $t1, 0xb800
        lw      $t1, 0x111c($t1)        # line length in bytes
        li      $t2, 0x00ff0000
        sw      $t2, 0($t0)
        li      $t2, 0x0000ff00
        sw      $t2, 4($t0)
        addu    $t3, $t0, $t1
        li      $t2, 0x000000ff
        sw      $t2, 0($t3)
        li      $t2, 0x00123456
        sw      $t2, 4($t3)
        lui     $t4, 0x8780
        lw      $v0, 4($t4)
        jr      $ra
        nop
