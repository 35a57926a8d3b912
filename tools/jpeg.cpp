// jpegtool: decodes a picture with the host build of the splash decoder and
// writes it as PNG, so that it can be checked before it goes into an image.
// Follows djpeg's conventions: - for standard input and output, -v for the
// picture's parameters, exit status 2 for a warning.
#include "jpegdecoder.h"
#include "read_file.h"

#include <kit_tool.h>
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char *prog = "jpegtool";

void usage(std::FILE *to) {
  std::fprintf(to,
               "usage: %s [-v] IN.jpg OUT.png\n"
               "Decodes IN.jpg with the splash program's own JPEG decoder (host build) and\n"
               "writes the picture as PNG: colour pictures as RGB, grey ones as grey.\n"
               "  IN.jpg      the picture; - reads standard input\n"
               "  OUT.png     the PNG file; - writes standard output\n"
               "  -v          also print the picture's size, components, sampling factors,\n"
               "              restart interval and quantisation table precision (stderr)\n"
               "  -h, --help  this text;  --version  the kit's version\n"
               "Exit status: 0 decoded; 1 the decoder refuses the picture or a file cannot be\n"
               "read or written (no PNG then); 2 a usage error, or a warning: the scan data\n"
               "ended early (djpeg's \"Premature end of JPEG file\"; the PNG is written).\n",
               prog);
}

bool write_png(const std::string &path, int width, int height, int channels, const std::vector<uint8_t> &pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = (png_uint_32)width;
  image.height = (png_uint_32)height;
  image.format = channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  if (path == "-")
    return png_image_write_to_stdio(&image, stdout, 0, pixels.data(), width * channels, nullptr) != 0 &&
           std::fflush(stdout) == 0;
  return png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), width * channels, nullptr) != 0;
}

// Precision of each quantisation table a DQT segment defines before the
// scan (ITU-T T.81 B.2.4.1: Pq 0 is 8-bit, 1 is 16-bit), as "slot:bits".
std::string quant_precision(const std::vector<uint8_t> &d) {
  std::string out;
  size_t i = 2;  // past SOI
  while (i + 4 <= d.size() && d[i] == 0xFF) {
    const uint8_t marker = d[i + 1];
    if (marker == 0xFF) {  // fill byte
      i++;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) break;  // SOS, EOI
    const size_t length = size_t{d[i + 2]} << 8 | d[i + 3];
    if (marker == 0xDB)
      for (size_t j = i + 4; j < i + 2 + length && j < d.size(); j += 1 + ((d[j] >> 4) ? 128 : 64))
        out += (out.empty() ? "" : " ") + std::to_string(d[j] & 15) + ":" + ((d[j] >> 4) ? "16" : "8") + "-bit";
    i += 2 + length;
  }
  return out.empty() ? "none" : out;
}

void print_parameters(const std::string &name, const decoder_state &st, const image_info &info,
                      const std::string &precision) {
  std::string sampling;
  for (int c = 0; c < st.frame_component_count; c++)
    sampling += (c ? "," : "") + std::to_string(st.component_h[c]) + "x" + std::to_string(st.component_v[c]);
  std::fprintf(stderr,
               "%s: %s: %dx%d, %d component%s (%s), sampling %s, restart interval %d, quantisation tables %s\n", prog,
               name.c_str(), (int)info.width, (int)info.height, (int)info.components, info.components == 1 ? "" : "s",
               info.components == 3 ? "YCbCr" : "grey", sampling.c_str(), (int)st.restart_interval,
               precision.c_str());
}

}  // namespace

int main(int argc, char **argv) {
  prog = kit_program_name(argv[0]);
  bool verbose = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (kit_info_option(a, prog, usage)) {
      return 0;
    } else if (a == "-v" || a == "-verbose") {
      verbose = true;
    } else if (a.size() > 1 && a[0] == '-') {
      kit_usage_error(prog, "unknown option " + a);
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 2) kit_usage_error(prog, "give IN.jpg and OUT.png");
  const std::string in_name = files[0] == "-" ? "stdin" : files[0];

  std::vector<uint8_t> data;
  const bool read_ok = files[0] == "-" ? read_stream(stdin, &data) : read_file(files[0].c_str(), &data);
  if (!read_ok) return kit_fail(prog, in_name, std::strerror(errno));
  const std::string precision = verbose ? quant_precision(data) : "";
  static decoder_state st;
  static std::vector<uint8_t> arena(JPEG_ARENA_SIZE + 8);
  uint8_t *aligned = arena.data() + ((8 - (uintptr_t)arena.data() % 8) % 8);
  auto fail = [&](int32_t code) {
    std::fprintf(stderr, "%s: %s: decoding failed: error %d: %s\n", prog, in_name.c_str(), (int)code,
                 jpeg_error_text(code));
    return 1;
  };
  jpeg_decoder(data.data(), (int32_t)data.size(), aligned, &st);
  if (get_error_code(&st) != 0 || begin(&st) != 0) return fail(get_error_code(&st));
  image_info info;
  get_info(&info, &st);
  if (verbose) print_parameters(in_name, st, info, precision);
  int channels = info.components == 3 ? 3 : 1;
  std::vector<uint8_t> pixels;
  pixels.reserve((size_t)info.width * info.height * channels);
  uint8_t *line;
  int32_t length;
  int32_t r;
  while ((r = decode(&line, &length, &st)) == 0) {
    for (int32_t x = 0; x < info.width; x++)
      for (int c = 0; c < channels; c++) pixels.push_back(line[x * info.bytes_per_pixel + c]);
  }
  if (r < 0) return fail(get_error_code(&st));
  if (!write_png(files[1], info.width, info.height, channels, pixels)) {
    std::fprintf(stderr, "%s: %s: cannot write it\n", prog, files[1] == "-" ? "stdout" : files[1].c_str());
    return 1;
  }
  // djpeg's convention: what was decoded is written, with a warning and
  // exit status 2, when the scan data ended early.
  if (st.premature_end) {
    std::fprintf(stderr, "%s: %s: warning: premature end of JPEG data (the rest decoded from padding)\n", prog,
                 in_name.c_str());
    return 2;
  }
  return 0;
}
