/* The DEFLATE decoder's interface (RFC 1951), as the gzip member layer sees
   it: what the decoder reads (a byte feed with a bit buffer in front of
   it), where it writes (the 32 KiB output window, which is also its
   history), where its tables come from (a bump heap), and how it reports
   (a result per block; two conditions halt at once through boot_halt).
   The member layer owns the record and the three services below; the
   decoder includes nothing of the member layer but this header. */
#ifndef BOOTWRAP_INFLATE_IO_H
#define BOOTWRAP_INFLATE_IO_H

#include <stddef.h>
#include <stdint.h>

constexpr uint32_t WINDOW_SIZE = 32768; /* DEFLATE history and output staging buffer */

/* The bit buffer: bits read from the feed and not yet used, next bit in
   bit 0. The decoder may read ahead up to the buffer's width while input
   remains; whole bytes read ahead are given back before the trailer. */
using bitbuf_t = uintptr_t; /* 32 bits on the target, 64 on a 64-bit host */

struct inflate_io {
  const uint8_t *feed_buffer; /* the member's bytes, set by the one refill */
  uint32_t feed_size;         /* bytes in feed_buffer; 0 until the refill */
  uint32_t feed_pos;          /* next byte to read in feed_buffer */
  bitbuf_t bit_buffer;        /* unused input bits, next bit in bit 0 */
  uint32_t bit_count;         /* valid bits in bit_buffer */
  uint32_t window_fill;       /* bytes in out_window since the last flush: its write position */
  /* Where the last full window went: the window's bytes from window_fill
     on are still those, until written again (null before the first
     flush, when they are the window's initial zeros). */
  const uint8_t *last_round;
  alignas(8) uint8_t out_window[WINDOW_SIZE]; /* output staging and history */
};

/* Results of decode_block. */
constexpr int INFLATE_OK = 0;
constexpr int INFLATE_BAD_DATA = 1;  /* invalid data, or an incomplete code */
constexpr int INFLATE_BAD_CODE = 2;  /* over-subscribed code set, or block type 3 */
constexpr int INFLATE_NO_MEMORY = 3; /* no heap for a table */

/* The decoder: reads one block header from io's bit buffer and feed and
   decodes the block into io's window; *last gets the BFINAL bit. io is
   the record the services below work on. Table memory taken during the
   block is the caller's to give back. */
[[nodiscard]] int decode_block(inflate_io *io, int *last);

/* Services of the member layer, working on the record it passed to
   decode_block (they take no argument of their own):
   feed_refill: the next byte once feed_pos has reached feed_size (the
     first request hands out the whole member; any later one halts with
     "ran out of input data\n");
   window_flush: moves window_fill bytes of the window to the destination
     and sets window_fill to 0;
   heap_take: 8-byte aligned table memory; halts instead of failing. */
[[nodiscard]] uint32_t feed_refill();
void window_flush();
[[nodiscard]] void *heap_take(int32_t size);

/* The byte feed: the next input byte of io. */
[[nodiscard]] inline uint32_t feed_next(inflate_io *io) {
  if (io->feed_pos < io->feed_size) return io->feed_buffer[io->feed_pos++];
  return feed_refill();
}

#endif
