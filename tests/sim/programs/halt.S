// Counts a loop of exactly 1000 iterations, then stops in a halt loop:
// 2 + 1000 * 2 instructions before the loop, and the loop's 2.
        .set    noreorder
        .text
        .globl  _start
_start:
        li      $t0, 1000
1:      addiu   $t0, $t0, -1
        bnez    $t0, 1b
        nop
        lui     $v1, 0
2:      b       2b
        nop
