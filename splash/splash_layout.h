// The splash program's fixed memory map (MIPS kernel-segment addresses).
#pragma once

#define LOAD_ADDRESS 0x800C0000u          /* link and load address; _start first */
#define DECODER_STATE_ADDRESS 0x80200000u /* the decoder_state block, below the arena */
#define ARENA_ADDRESS 0x80300000u         /* the decoder's arena, growing upward */
#define FRAME_BUFFER_ADDRESS 0xA7800000u  /* first pixel, through the uncached window */
#define LINE_LENGTH_REGISTER 0xB800111Cu  /* display: bytes per frame-buffer line */

/* Bytes of frame buffer the device has; nothing is painted past them.
   The default is one 720x576 display of 32-bit pixels. */
#ifndef FRAME_BUFFER_SIZE
#define FRAME_BUFFER_SIZE (720u * 576u * 4u)
#endif
