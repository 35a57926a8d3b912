/* gzip member decompressor (RFC 1952) over the DEFLATE block decoder: the
   byte feed and bit buffer, the 32 KiB output window, CRC-32, the table
   heap and the block loop. All state is one static record that must start
   zeroed, so the unpacker runs once per boot (the host build re-zeroes it). */
#ifndef BOOTWRAP_GZIP_H
#define BOOTWRAP_GZIP_H

#include <stddef.h>
#include <stdint.h>

constexpr uint32_t WINDOW_SIZE = 32768; /* DEFLATE history and output staging buffer */

/* The bit buffer: bits read from the feed and not yet used, next bit in
   bit 0. The decoder may read ahead up to the buffer's width while input
   remains; whole bytes read ahead are given back before the trailer. */
using bitbuf_t = uintptr_t; /* 32 bits on the target, 64 on a 64-bit host */

/* Bytes the CRC takes per round in window_flush: one word on the target,
   two on a 64-bit host. */
constexpr unsigned CRC_ROUND = UINTPTR_MAX > 0xFFFFFFFFu ? 16 : 4;

struct gz_state {
  const uint8_t *src_base;     /* first byte of the member */
  uint32_t src_length;         /* bytes of storage behind src_base */
  const uint8_t *feed_buffer;  /* set by the one refill */
  uint32_t feed_size;          /* bytes in feed_buffer; 0 until the refill */
  uint32_t feed_pos;           /* next byte to read in feed_buffer */
  bitbuf_t bit_buffer;         /* unused input bits, next bit in bit 0 */
  uint32_t bit_count;          /* valid bits in bit_buffer */
  uint32_t window_fill;        /* bytes in out_window since the last flush */
  uint8_t *dest_base;          /* destination of the output */
  uint32_t dest_offset;        /* bytes flushed to dest_base so far */
  uint32_t out_total;          /* bytes flushed in all, checked against ISIZE */
  uint32_t crc_state;          /* running CRC register, ~0 at start */
  uintptr_t heap_next;         /* next free heap byte */
  uintptr_t heap_limit;        /* end of the heap, exclusive */
  uint32_t crc_table[256];     /* reflected CRC-32 table, built per unpack */
  /* crc_slice[j]: crc_table advanced by j + 1 more zero bytes, so that a
     round of CRC_ROUND output bytes takes one independent look-up per byte. */
  uint32_t crc_slice[CRC_ROUND - 1][256];
  alignas(8) uint8_t out_window[WINDOW_SIZE];
};

extern gz_state gz;

/* Unpacks one gzip member from src (length bytes of storage) to dest;
   returns only when the member is unpacked and its CRC and length match,
   otherwise ends in boot_halt. */
void gz_unpack(uint8_t *dest, const uint8_t *src, uint32_t length);

/* Sets the decoder's heap to [start, end). */
void heap_init(uintptr_t start, uintptr_t end);

/* Bump allocation, 8-byte aligned; halts instead of failing. */
[[nodiscard]] void *heap_take(int32_t size);
/* Gives back everything taken since mark (a former heap_next). */
void heap_reset(uintptr_t mark);

/* Next input byte; halts with "ran out of input data\n" past the source. */
[[nodiscard]] uint32_t feed_byte();
/* The one-time input supply behind feed_byte. */
[[nodiscard]] uint32_t feed_refill();
/* Moves window_fill bytes from the window to the destination, with CRC. */
void window_flush();

#endif
