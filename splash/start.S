# Placeholder entry until the decoder lands: returns status 0 to the firmware.
        .set    noreorder
        .section .text.start, "ax"
        .globl  _start
_start:
        jr      $ra
        move    $v0, $zero
