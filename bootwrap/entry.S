# Placeholder entry until the wrapper lands: prints "bootwrap" on port 0
# and stops in a halt loop.
        .set    noreorder
        .section .text.entry, "ax"
        .globl  boot_entry
boot_entry:
        lui     $t0, 0xbe00
        ori     $t0, $t0, 0x0010
        la      $t1, banner
1:      lbu     $t2, 0($t1)
        beqz    $t2, 2f
        nop
        sb      $t2, 0($t0)
        b       1b
        addiu   $t1, $t1, 1
2:      b       2b
        nop

        .section .rodata
banner: .asciz  "bootwrap\n\r"
