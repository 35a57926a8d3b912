// Keeps the firmware's a0-a3, clobbers them, restores them and jumps to the
// kernel entry 0x80272040, as a boot wrapper does.
        .set    noreorder
        .text
        .globl  _start
_start:
        move    $s0, $a0
        move    $s1, $a1
        move    $s2, $a2
        move    $s3, $a3
        li      $a0, 0x11111111
        li      $a1, 0x22222222
        move    $a0, $s0
        move    $a1, $s1
        move    $a2, $s2
        move    $a3, $s3
        lui     $t9, 0x8027
        ori     $t9, $t9, 0x2040
        jr      $t9
        nop
