// The splash program's fixed memory map (MIPS kernel-segment addresses).
#pragma once

#define LOAD_ADDRESS 0x800C0000u          /* link and load address; _start first */
#define DECODER_STATE_ADDRESS 0x80200000u /* the decoder_state block, below the arena */
#define ARENA_ADDRESS 0x80300000u         /* the decoder's arena, growing upward */
#define FRAME_BUFFER_ADDRESS 0xA7800000u  /* first pixel, through the uncached window */
#define LINE_LENGTH_REGISTER 0xB800111Cu  /* display: bytes per frame-buffer line */

/* The device's display: pixels across and down, bytes per pixel
   (0x00RRGGBB). */
#define DISPLAY_WIDTH 720u
#define DISPLAY_HEIGHT 576u
#define PIXEL_BYTES 4u

/* Bytes of frame buffer the device has; nothing is painted past them.
   The default is one display. */
#ifndef FRAME_BUFFER_SIZE
#define FRAME_BUFFER_SIZE (DISPLAY_WIDTH * DISPLAY_HEIGHT * PIXEL_BYTES)
#endif
