# boot_entry: the wrapper's first instruction. Sets the stack, clears the
# zero-initialised area, invalidates the primary instruction cache, runs
# boot_main, makes the unpacked kernel visible to instruction fetch, and
# enters the kernel with the firmware's a0-a3.
#include "layout.h"

#define ICACHE_SIZE      0x4000  /* 16 KiB primary instruction cache */
#define ICACHE_LINE      32
#define INDEX_INVALIDATE_I 0     /* CACHE op: Index Invalidate, I-cache */
#define INDEX_WRITEBACK_INV_D 1  /* CACHE op: Index Writeback Invalidate, D-cache */
#define DCACHE_SIZE      0x4000  /* the largest primary data cache of the core */
#define DCACHE_STEP      16      /* its shortest line: every line is visited */

        .set    noreorder
        .section .text.entry, "ax"
        .globl  boot_entry
        .ent    boot_entry
boot_entry:
        la      $sp, _stack_top
        # The firmware's arguments survive boot_main in s0-s3.
        move    $s0, $a0
        move    $s1, $a1
        move    $s2, $a2
        move    $s3, $a3
        # word_count: the wrapper's extent up to the end of the compressed
        # kernel, in words (KERNEL_GZ_SIZE is a multiple of 4).
        li      $t0, BOOT_PARAMS_ADDRESS
        lw      $s4, BP_KERNEL_GZ_SIZE($t0)
        li      $t0, IMAGE_BASE - WRAPPER_BASE
        addu    $s4, $s4, $t0
        srl     $s4, $s4, 2
        # Clear the zero-initialised area (word aligned at both ends).
        la      $t0, _fbss
        la      $t1, _ebss
        beq     $t0, $t1, 2f
        nop
1:      sw      $zero, 0($t0)
        addiu   $t0, $t0, 4
        bne     $t0, $t1, 1b
        nop
2:      # Invalidate every instruction-cache line by index.
        li      $t0, 0x80000000
        li      $t1, 0x80000000 + ICACHE_SIZE
3:      cache   INDEX_INVALIDATE_I, 0($t0)
        addiu   $t0, $t0, ICACHE_LINE
        bne     $t0, $t1, 3b
        nop
        li      $a0, WRAPPER_BASE
        move    $a1, $s4
        move    $a2, $s0
        jal     boot_main
        move    $a3, $s1
        # The kernel was written through the data cache: write it back to
        # memory and drop stale instruction-cache lines before running it.
        li      $t0, 0x80000000
        li      $t1, 0x80000000 + DCACHE_SIZE
4:      cache   INDEX_WRITEBACK_INV_D, 0($t0)
        addiu   $t0, $t0, DCACHE_STEP
        bne     $t0, $t1, 4b
        nop
        li      $t0, 0x80000000
        li      $t1, 0x80000000 + ICACHE_SIZE
5:      cache   INDEX_INVALIDATE_I, 0($t0)
        addiu   $t0, $t0, ICACHE_LINE
        bne     $t0, $t1, 5b
        nop
        # Hand over: the firmware's a0-a3, the stack as it is.
        move    $a0, $s0
        move    $a1, $s1
        move    $a2, $s2
        move    $a3, $s3
        li      $t9, BOOT_PARAMS_ADDRESS
        lw      $t9, BP_ENTRY_ADDRESS($t9)
        jr      $t9
        nop
        .end    boot_entry

        # The parameter block with the default addresses; the image tool
        # writes the kernel's values over it (KERNEL_GZ_SIZE always).
        .section .boot_params, "a"
        .word   BOOT_PARAMS_MAGIC, 0, KERNEL_LOAD_ADDRESS, KERNEL_ENTRY_ADDRESS
        .word   INITRD_DEST_ADDRESS, 0, 0, 0

        # The stack: the top of the zero-initialised area.
        .section .stack, "aw", @nobits
        .balign 8
        .space  8192
        .globl  _stack_top
_stack_top:
