// The two library routines the compiler may call in a freestanding image.
#include <stddef.h>
#include <stdint.h>

extern "C" void *memcpy(void *to, const void *from, size_t n) {
  uint8_t *d = (uint8_t *)to;
  const uint8_t *s = (const uint8_t *)from;
  while (n--) *d++ = *s++;
  return to;
}

extern "C" void *memset(void *to, int value, size_t n) {
  uint8_t *d = (uint8_t *)to;
  while (n--) *d++ = (uint8_t)value;
  return to;
}
