// Returns -7 plus the display's line-length register, so the test sees both
// the signed status and the register value.
        .set    noreorder
        .text
        .globl  _start
_start:
        lui     $t0, 0xb800
        lw      $t1, 0x111c($t0)
        addiu   $v0, $t1, -7
        jr      $ra
        nop
