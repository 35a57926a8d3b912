/* Small memory helpers shared by the decoder's target and host builds:
   unaligned word access and a forward copy, written out here because the
   bare-metal build has no C library. */
#ifndef BOOTWRAP_MEM_H
#define BOOTWRAP_MEM_H

#include <stddef.h>
#include <stdint.h>

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the decoder's word-wise bit reader and CRC assume a little-endian machine"
#endif

/* A word that may lie at any address; MIPS32 reaches it with lwl/lwr and
   swl/swr. may_alias: these views overlay bytes of any type. */
using mem_word = uintptr_t;
struct __attribute__((packed, may_alias)) mem_u32 {
  uint32_t v;
};
struct __attribute__((packed, may_alias)) mem_uword {
  mem_word v;
};

[[nodiscard]] inline uint32_t mem_load32(const void *p) { return static_cast<const mem_u32 *>(p)->v; }
inline void mem_store32(void *p, uint32_t v) { static_cast<mem_u32 *>(p)->v = v; }

/* Copies count bytes upward, a machine word at a time. Correct for any
   ranges with dst <= src or dst >= src + sizeof(mem_word): every word read
   lies wholly before the bytes still to be written, so a source that
   trails the destination by at least a word repeats the bytes just
   written, exactly as a byte-by-byte ascending copy would. */
inline void mem_copy_up(uint8_t *dst, const uint8_t *src, uint32_t count) {
  while (count >= sizeof(mem_word)) {
    reinterpret_cast<mem_uword *>(dst)->v = reinterpret_cast<const mem_uword *>(src)->v;
    dst += sizeof(mem_word);
    src += sizeof(mem_word);
    count -= sizeof(mem_word);
  }
  while (count--) *dst++ = *src++;
}

/* Byte-by-byte ascending copy: a source closer than a word behind the
   destination repeats the bytes just written (DEFLATE's overlapping match). */
inline void mem_copy_bytes(uint8_t *dst, const uint8_t *src, uint32_t count) {
  while (count--) *dst++ = *src++;
}

#endif
