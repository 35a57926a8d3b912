// Never stops by itself: a loop that is not a branch to itself.
        .set    noreorder
        .text
        .globl  _start
_start:
1:      addiu   $t0, $t0, 1
        b       1b
        nop
