// Leaves known values in general registers, hi and lo, and coprocessor 0's
// EPC and cause (its two software-interrupt bits; interrupts stay off),
// then returns 0: the reports must show each of them.
        .set    noreorder
        .text
        .globl  _start
_start:
        li      $t0, 0x11111111
        li      $t1, 0x22222222
        mthi    $t0
        mtlo    $t1
        li      $k0, 0x1234abcd
        li      $s7, 0x77777777
        li      $t2, 0x80010000
        mtc0    $t2, $14
        li      $t3, 0x300
        mtc0    $t3, $13
        jr      $ra
        move    $v0, $zero
