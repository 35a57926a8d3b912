// jpegtool: decodes a picture with the host build of the splash decoder and
// writes it as PNG, so that it can be checked before it goes into an image.
// Follows djpeg's conventions: - for standard input and output, -v for the
// picture's parameters, exit status 2 for a warning.
#include "jpegdecoder.h"
#include "output_file.h"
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

// libjpeg's wording, which djpeg prints when the data ends early.
constexpr const char *PREMATURE_END = "Premature end of JPEG file";
// The decoder takes its input length as a 32-bit count.
constexpr size_t INPUT_LIMIT = size_t{1} << 30;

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
               "read or written (no PNG then); 2 a usage error, or a warning: the data ended\n"
               "early (\"Premature end of JPEG file\", as djpeg says; the PNG is written, with\n"
               "the rows the data did not reach in mid-grey).\n",
               prog);
}

// The PNG goes to a new file beside OUT, renamed into place when complete.
bool write_png(const std::string &path, int width, int height, int channels, const std::vector<uint8_t> &pixels,
               std::string *reason) {
  output_file out;
  if (!output_open(&out, path, reason)) return false;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = (png_uint_32)width;
  image.height = (png_uint_32)height;
  image.format = channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  errno = 0;
  if (png_image_write_to_stdio(&image, out.f, 0, pixels.data(), width * channels, nullptr) == 0) {
    *reason = errno ? std::strerror(errno) : image.message[0] ? image.message : "cannot write it";
    output_abandon(&out);
    return false;
  }
  return output_commit(&out, reason);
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
  std::string reason;
  if (!read_input(files[0], INPUT_LIMIT, &data, &reason)) return kit_fail(prog, in_name, reason);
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
  if (get_error_code(&st) != 0 || begin(&st) != 0) {
    /* The headers ran past the end of the data: nothing to paint. */
    if (st.in_left <= 0) return kit_fail(prog, in_name, PREMATURE_END);
    return fail(get_error_code(&st));
  }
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
  /* A failure after the scan data ran out is the end of the data, not a
     fault of the picture: as djpeg does, what was decoded is written and
     the rest is mid-grey. */
  const bool ran_out = st.premature_end || st.in_left <= 0;
  if (r < 0 && !ran_out) return fail(get_error_code(&st));
  pixels.resize((size_t)info.width * info.height * channels, 128);
  if (!write_png(files[1], info.width, info.height, channels, pixels, &reason))
    return kit_fail(prog, output_display_name(files[1]), reason);
  if (st.premature_end || r < 0) {
    std::fprintf(stderr, "%s: %s: %s\n", prog, in_name.c_str(), PREMATURE_END);
    return 2;
  }
  return 0;
}
