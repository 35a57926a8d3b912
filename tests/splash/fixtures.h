// Test pictures for the splash decoder: synthetic and photographic sources,
// encoded by Debian's cjpeg; decoding by the decoder under test and by
// libjpeg-turbo as the reference.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Picture {
  int width = 0;
  int height = 0;
  int channels = 0;              // 1 grey, 3 RGB
  std::vector<uint8_t> pixels;   // row-major, channels bytes per pixel
};

// A synthetic RGB picture mixing gradients, hard edges and noise.
Picture synthetic_picture(int width, int height, uint32_t seed);
// A photograph from a Debian package (python3-skimage data), scaled to
// width x height; empty (width 0) if none is installed.
Picture photograph(int width, int height, const std::string &name = "astronaut.png");
// Encodes with cjpeg and the given options ("-quality 85 -sample 2x2").
std::vector<uint8_t> cjpeg(const Picture &picture, const std::string &options);

struct Decoded {
  int32_t error = 0;      // 0 or the decoder's code
  int32_t result = 0;     // last decode result: 1 finished, -1 stopped
  Picture picture;        // the lines delivered (RGB from the 4-byte lines)
  int lines = 0;
};
// Decodes with the splash decoder's host build, every line until it stops.
Decoded decode_splash(std::vector<uint8_t> data);
// Decodes with libjpeg-turbo: accurate integer IDCT, nearest-neighbour
// chroma.  Returns false when it refuses the stream.
bool decode_turbo(const std::vector<uint8_t> &data, Picture *out);

// Decodes with libjpeg-turbo's djpeg (-dct int -nosmooth, PPM or PGM).
// Returns false when it refuses the stream.
bool decode_djpeg(const std::vector<uint8_t> &data, Picture *out);

std::vector<uint8_t> read_file(const std::string &path);
