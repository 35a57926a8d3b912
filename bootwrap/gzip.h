/* gzip member decompressor (RFC 1952) over the DEFLATE block decoder: the
   byte feed and bit buffer, the 32 KiB output window, CRC-32, the table
   heap and the block loop. All state is one static record that must start
   zeroed, so the unpacker runs once per boot (the host build re-zeroes it). */
#ifndef BOOTWRAP_GZIP_H
#define BOOTWRAP_GZIP_H

#include <stddef.h>
#include <stdint.h>

#include "inflate_io.h"

/* Bytes the CRC takes per round in window_flush: one word on the target,
   two on a 64-bit host. */
constexpr unsigned CRC_ROUND = UINTPTR_MAX > 0xFFFFFFFFu ? 16 : 4;

struct gz_state {
  const uint8_t *src_base;     /* first byte of the member */
  uint32_t src_length;         /* bytes of storage behind src_base */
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
  inflate_io io;               /* the decoder's feed, bit buffer and window */
};

extern gz_state gz;

/* Unpacks one gzip member from src (length bytes of storage) to dest;
   returns only when the member is unpacked and its CRC and length match,
   otherwise ends in boot_halt. */
void gz_unpack(uint8_t *dest, const uint8_t *src, uint32_t length);

/* Sets the decoder's heap to [start, end). */
void heap_init(uintptr_t start, uintptr_t end);

/* Gives back everything taken since mark (a former heap_next). */
void heap_reset(uintptr_t mark);

/* Next input byte; halts with "ran out of input data\n" past the source. */
[[nodiscard]] uint32_t feed_byte();

#endif
