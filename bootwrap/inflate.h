/* DEFLATE block decoder (RFC 1951), its inside: the lookup tables built per
   block from the heap of inflate_io.h, one level per chunk of code bits
   (dtab_build, in inflate_tables.cpp). decode_block itself is declared in
   inflate_io.h. */
#ifndef BOOTWRAP_INFLATE_H
#define BOOTWRAP_INFLATE_H

#include <stdint.h>

#include "inflate_io.h"

/* Slot kinds held in DecodeEntry.op. */
constexpr uint8_t OP_END = 15;     /* end-of-block code */
constexpr uint8_t OP_LITERAL = 16; /* literal byte (or code-length symbol) in value */
constexpr uint8_t OP_INVALID = 99; /* no valid code: placeholder or symbols 286/287 */
/* op 0-13: length/distance base in value, op extra bits follow;
   op 17..32: link to a deeper table indexed by the next op - 16 bits. */

constexpr unsigned CLEN_LOOKUP_BITS = 7;
constexpr unsigned LIT_LOOKUP_BITS = 9;
constexpr unsigned DIST_LOOKUP_BITS = 6;
constexpr unsigned FIXED_LIT_LOOKUP_BITS = 7;
constexpr unsigned FIXED_DIST_LOOKUP_BITS = 5;
constexpr unsigned MAX_CODE_BITS = 16;
constexpr unsigned MAX_LIT_CODES = 288; /* literal/length symbols of the fixed code */

struct DecodeEntry {
  uint8_t op;    /* slot kind, see above */
  uint8_t bits;  /* bits to drop: code length minus the levels above, or
                    the width of the table holding a link */
  union {
    uint16_t value;           /* literal, symbol or length/distance base */
    const DecodeEntry *next;  /* deeper table (links); chain (header slot) */
  };
};

/* Results of dtab_build: INFLATE_OK, INFLATE_BAD_DATA (incomplete code),
   INFLATE_BAD_CODE (over-subscribed), INFLATE_NO_MEMORY.

   Builds the tables of one code set of n lengths; symbols from s on take
   their op/value from extras/bases. *width: requested first-level width in,
   width used out. *set: the first table's first real slot, or null when
   every length is 0. */
[[nodiscard]] int dtab_build(const uint8_t *lengths, unsigned n, unsigned s,
                             const uint16_t *bases, const uint16_t *extras,
                             const DecodeEntry **set, unsigned *width);
/* Walks a table set's chain; the memory returns with the heap reset.
   Inline: a walk that changes nothing, which the compiler may drop. */
inline void dtab_release(const DecodeEntry *set) {
  /* The walk only visits the chain through each table's header slot. */
  while (set) set = set[-1].next;
}

#endif
