/* payloadgen OUT SIZE SEED: a deterministic test payload that mixes
   compressible runs (repeated text, zero runs, small counting patterns)
   with incompressible pseudo-random stretches. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

static uint32_t state;

static uint32_t next(void) {
  /* xorshift32 */
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: payloadgen OUT SIZE SEED\n");
    return 2;
  }
  unsigned long size = strtoul(argv[2], 0, 0);
  state = (uint32_t)strtoul(argv[3], 0, 0) | 1;
  FILE *out = fopen(argv[1], "wb");
  if (!out) {
    perror(argv[1]);
    return 1;
  }
  static const char text[] =
      "The quick brown fox jumps over the lazy dog; pack my box with five dozen liquor jugs. ";
  unsigned long written = 0;
  while (written < size) {
    uint32_t kind = next() % 4;
    unsigned long run = 256 + next() % 8192;
    if (run > size - written) run = size - written;
    for (unsigned long i = 0; i < run; i++) {
      int c;
      switch (kind) {
        case 0: c = (int)(next() & 0xFF); break;            /* random */
        case 1: c = text[(written + i) % (sizeof text - 1)]; break;
        case 2: c = 0; break;
        default: c = (int)((i / 4) & 0xFF); break;           /* slow count */
      }
      fputc(c, out);
    }
    written += run;
  }
  return fclose(out) == 0 ? 0 : 1;
}
