/* Picture checks, container and listing of a splash image. */
#include "splash_image.h"
#include <kit_tool.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "jpegdecoder.h"
#include "le32.h"
#include "splash_layout.h"

namespace {

/* A decoder with its state block and arena on the heap, on a copy of the
   data (the reader writes into its input). */
struct decoder {
  std::vector<uint8_t> data;
  std::unique_ptr<decoder_state> st = std::make_unique<decoder_state>();
  std::vector<uint64_t> arena = std::vector<uint64_t>(JPEG_ARENA_SIZE / 8 + 1);
  image_info info{};

  /* Reads the headers; the decoder's error code or 0. */
  int32_t start(const uint8_t *jpeg, size_t size) {
    data.assign(jpeg, jpeg + size);
    jpeg_decoder(data.data(), static_cast<int32_t>(data.size()), reinterpret_cast<uint8_t *>(arena.data()), st.get());
    if (get_error_code(st.get()) != 0 || begin(st.get()) != 0) return get_error_code(st.get());
    get_info(&info, st.get());
    return 0;
  }
};

std::string code_text(int32_t code) { return "error " + std::to_string(code) + ": " + jpeg_error_text(code); }

std::string refused(int32_t code) { return "the splash decoder refuses it: " + code_text(code); }

std::string size_text(uint32_t w, uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

}  // namespace

std::string splash_check(const std::vector<uint8_t> &jpeg, const splash_display &display) {
  decoder d;
  if (int32_t code = d.start(jpeg.data(), jpeg.size())) return refused(code);
  const auto w = static_cast<uint32_t>(d.info.width), h = static_cast<uint32_t>(d.info.height);
  if (d.info.components != 3)
    return "a greyscale picture: the splash program paints colour pictures only (it would paint nothing)";
  if (w > display.width || h > display.height)
    return "the picture is " + size_text(w, h) + ", " + (w > display.width ? "wider" : "taller") + " than the " +
           size_text(display.width, display.height) + " display";
  /* Lines at the display's stride; the program paints no further than its
     frame buffer reaches. */
  const uint64_t needed = (uint64_t{h} - 1) * display.width * 4 + uint64_t{w} * 4;
  if (needed > FRAME_BUFFER_SIZE)
    return "the picture needs " + std::to_string(needed) + " bytes of frame buffer at a " +
           std::to_string(display.width) + "-pixel stride; the splash program paints " +
           std::to_string(FRAME_BUFFER_SIZE) + " at most";
  uint8_t *line;
  int32_t length;
  int32_t r;
  uint32_t lines = 0;
  while ((r = decode(&line, &length, d.st.get())) == 0) lines++;
  /* The decoder fills a scan that ends early with padding: the device
     would paint made-up blocks. */
  const std::string cut = d.st->premature_end ? "truncated or damaged scan data: " : "";
  if (r < 0)
    return cut + "decoding stops at line " + std::to_string(lines) + " of " + std::to_string(h) + ": " +
           code_text(get_error_code(d.st.get()));
  if (d.st->premature_end) return cut + "the scan data ends before the picture does";
  return "";
}

std::vector<uint8_t> splash_container(const std::vector<uint8_t> &jpeg) {
  std::vector<uint8_t> c = {'N', 'L', 'A', 'H', 0, 0, 0, 0};
  le32_put(c.data() + 4, static_cast<uint32_t>(jpeg.size()));
  c.insert(c.end(), jpeg.begin(), jpeg.end());
  return c;
}

bool splash_list(const std::vector<loaded_bytes> &memory, std::FILE *out, std::string *error) {
  static const uint8_t magic[4] = {'N', 'L', 'A', 'H'};
  for (const loaded_bytes &m : memory) {
    const auto at = std::search(m.data.begin(), m.data.end(), magic, magic + 4);
    if (m.data.end() - at < 8) continue;
    const size_t offset = static_cast<size_t>(at - m.data.begin());
    const uint32_t length = le32_get(m.data.data() + offset + 4);
    const size_t room = m.data.size() - offset - 8;
    std::fprintf(out, "Image Type:    splash (MIPS32 little-endian boot splash) at 0x%08X\n",
                 static_cast<unsigned>(LOAD_ADDRESS));
    std::fprintf(out, "Picture:       container at 0x%08X, %s of JPEG data%s\n",
                 static_cast<unsigned>(m.address + offset), kit_bytes(length).c_str(),
                 length > room ? " (more than the image holds)" : "");
    decoder d;
    if (int32_t code = d.start(m.data.data() + offset + 8, std::min<size_t>(length, room))) {
      std::fprintf(out, "Decoder:       %s\n", refused(code).c_str());
    } else {
      std::fprintf(out, "Size:          %s, %s\n", size_text(uint32_t(d.info.width), uint32_t(d.info.height)).c_str(),
                   d.info.components == 3 ? "colour (YCbCr)" : "greyscale");
    }
    return true;
  }
  *error = "neither a bootwrap nor a splash image (no parameter block, no \"NLAH\" container)";
  return false;
}
