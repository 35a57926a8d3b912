// Each entry point faults in its own way; a0 selects which one:
//   0: load from 0xB0000000 (physical 0x10000000, not modelled)
//   1: load from 0x00000010 (below the kernel segments)
//   2: an instruction of MIPS32 release 2 (seb), absent from the core
//   3: store past the frame buffer's end (a1 = its size in bytes)
//   4: a word access to a UART register
        .set    noreorder
        .text
        .globl  _start
_start:
        beq     $a0, $zero, unmodelled
        li      $t0, 1
        beq     $a0, $t0, kuseg
        li      $t0, 2
        beq     $a0, $t0, release2
        li      $t0, 3
        beq     $a0, $t0, past_frame_buffer
        nop
uart_word:
        lui     $t1, 0xbe00
        lw      $v0, 0x10($t1)
        jr      $ra
        nop
unmodelled:
        lui     $t1, 0xb000
        nop
        lw      $v0, 4($t1)
        jr      $ra
        nop
kuseg:
        li      $t1, 0x10
        lw      $v0, 0($t1)
        jr      $ra
        nop
release2:
        .word   0x7c031420              # seb $v0, $v1
        jr      $ra
        nop
past_frame_buffer:
        lui     $t1, 0xa780             # first pixel, uncached
        sw      $zero, 0($t1)
        addu    $t1, $t1, $a1
        sw      $zero, -4($t1)          # last word: inside
        sw      $zero, 0($t1)           # first word past the end
        jr      $ra
        nop
