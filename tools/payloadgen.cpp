/* payloadgen OUT SIZE SEED: a deterministic test payload that mixes
   compressible runs (repeated text, zero runs, small counting patterns)
   with incompressible pseudo-random stretches. */
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

uint32_t state;

[[nodiscard]] uint32_t next() {
  /* xorshift32 */
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: payloadgen OUT SIZE SEED\n");
    return 2;
  }
  unsigned long size = std::strtoul(argv[2], nullptr, 0);
  state = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 0)) | 1;
  std::FILE *out = std::fopen(argv[1], "wb");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  static constexpr char text[] =
      "The quick brown fox jumps over the lazy dog; pack my box with five dozen liquor jugs. ";
  unsigned long written = 0;
  while (written < size) {
    uint32_t kind = next() % 4;
    unsigned long run = 256 + next() % 8192;
    if (run > size - written) run = size - written;
    for (unsigned long i = 0; i < run; i++) {
      int c;
      switch (kind) {
        case 0: c = static_cast<int>(next() & 0xFF); break; /* random */
        case 1: c = text[(written + i) % (sizeof text - 1)]; break;
        case 2: c = 0; break;
        default: c = static_cast<int>((i / 4) & 0xFF); break; /* slow count */
      }
      std::fputc(c, out);
    }
    written += run;
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
