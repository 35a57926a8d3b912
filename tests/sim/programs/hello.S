// Writes a greeting to the console port (0xBE000010), waiting for the
// transmitter to drain before each byte, and returns 0.
        .set    noreorder
        .text
        .globl  _start
_start:
        lui     $t0, 0xbe00
        ori     $t0, $t0, 0x0010
        la      $t1, greeting
1:      lbu     $t2, 0($t1)
        beqz    $t2, 3f
        nop
2:      lbu     $t3, 5($t0)             # line status: wait for TEMT
        andi    $t3, $t3, 0x40
        beqz    $t3, 2b
        nop
        sb      $t2, 0($t0)
        b       1b
        addiu   $t1, $t1, 1
3:      jr      $ra
        move    $v0, $zero
greeting:
        .asciz  "Hello from the board\n\r"
