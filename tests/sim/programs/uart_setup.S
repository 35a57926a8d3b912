// Sets up the console port the way a boot loader does: reads the line
// control register, opens the divisor latch, reads the divisor high byte;
// if the firmware left the port set up (divisor high < 5, LCR bit 1 set)
// it restores LCR and resets the FIFOs, otherwise it programs divisor 13,
// 8N1 and the modem control. Then it echoes one received byte.
        .set    noreorder
        .text
        .globl  _start
_start:
        lui     $t0, 0xbe00
        ori     $t0, $t0, 0x0010
        lbu     $t1, 3($t0)             # kept LCR
        li      $t2, 0x80
        sb      $t2, 3($t0)
        lbu     $t3, 1($t0)             # divisor high
        sltiu   $t4, $t3, 5
        beqz    $t4, program
        andi    $t4, $t1, 2
        beqz    $t4, program
        nop
        sb      $t1, 3($t0)
        b       echo
        nop
program:
        li      $t2, 13
        sb      $t2, 0($t0)
        sb      $zero, 1($t0)
        li      $t2, 3
        sb      $t2, 3($t0)
        sb      $t2, 4($t0)
echo:
        li      $t2, 7
        sb      $t2, 2($t0)
1:      lbu     $t3, 5($t0)             # wait for receive data
        andi    $t3, $t3, 1
        beqz    $t3, 1b
        nop
        lbu     $t3, 0($t0)
        sb      $t3, 0($t0)
        jr      $ra
        move    $v0, $t3
