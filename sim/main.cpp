// `board`: runs one MIPS program on the simulated board and reports how it
// stopped, what it wrote to the console, and (optionally) the frame buffer
// and memory ranges.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "board.h"

namespace {

const char USAGE[] =
    "usage: board [options] ELF\n"
    "  --args A0,A1,A2,A3        argument registers at entry (hexadecimal 0x... or decimal)\n"
    "  --sp ADDR                 stack pointer at entry (default 0x80F00000)\n"
    "  --stop-at ADDR            stop when the PC reaches ADDR (the kernel entry)\n"
    "  --budget N                instruction budget (default 4000000000)\n"
    "  --line-length BYTES       value of the display's line-length register (default 2880)\n"
    "  --fb-size BYTES           bytes of frame buffer at physical 0x07800000 (default 1658880)\n"
    "  --png FILE[:WIDTHxHEIGHT] write the frame buffer as a PNG after the run\n"
    "                            (default size: line length / 4 by the lines the buffer holds)\n"
    "  --dump ADDR:LENGTH:FILE   write a memory range to FILE after the run (repeatable)\n"
    "  --uart-preset N:LCR:DLM[:DLL]  port N starts as the firmware left it\n"
    "  --input N:TEXT            bytes port N's receive register hands out\n"
    "  --json                    end with one JSON summary line\n"
    "Ports: 0 at physical 0x1E000010 (console), 1 at 0x1E000000, 2 at 0x1E000020.\n"
    "Exit status: 0 when the program returned, reached --stop-at or halted;\n"
    "1 on a fault or an exhausted budget; 2 on a usage or loading error.\n";

[[noreturn]] void usage_error(const std::string &message) {
  std::fprintf(stderr, "board: %s\n%s", message.c_str(), USAGE);
  std::exit(2);
}

// Hexadecimal with 0x, decimal otherwise; the whole text must be a number.
bool parse_number(const std::string &text, uint64_t *out) {
  if (text.empty()) return false;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char *digits = text.c_str() + (hex ? 2 : 0);
  if (*digits == '\0' || *digits == '-' || *digits == '+') return false;
  char *end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(digits, &end, hex ? 16 : 10);
  if (errno != 0 || *end != '\0') return false;
  *out = v;
  return true;
}

uint32_t number32(const std::string &text, const char *what) {
  uint64_t v;
  if (!parse_number(text, &v) || v > 0xFFFFFFFFu) usage_error(std::string("bad ") + what + ": " + text);
  return static_cast<uint32_t>(v);
}

std::vector<std::string> split(const std::string &text, char sep, size_t max_parts) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (parts.size() + 1 < max_parts) {
    const size_t at = text.find(sep, start);
    if (at == std::string::npos) break;
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

void json_string(std::string *out, const std::string &bytes) {
  out->push_back('"');
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(c));
    } else if (c >= 0x20 && c < 0x7F) {
      out->push_back(static_cast<char>(c));
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      *out += esc;
    }
  }
  out->push_back('"');
}

struct Dump {
  uint32_t address, length;
  std::string file;
};

struct Png {
  bool wanted = false;
  std::string file;
  uint32_t width = 0, height = 0;
};

}  // namespace

int main(int argc, char **argv) {
  board::Config config;
  std::vector<Dump> dumps;
  Png png;
  bool json = false;
  std::string elf;
  std::vector<std::pair<int, std::string>> inputs;

  for (int i = 1; i < argc; i++) {
    const std::string opt = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_error(opt + " needs a value");
      return argv[++i];
    };
    if (opt == "--help" || opt == "-h") {
      std::fputs(USAGE, stdout);
      return 0;
    } else if (opt == "--args") {
      const auto parts = split(value(), ',', 5);
      if (parts.size() != 4) usage_error("--args takes four values");
      for (int r = 0; r < 4; r++) config.args[r] = number32(parts[r], "argument");
    } else if (opt == "--sp") {
      config.sp = number32(value(), "stack pointer");
    } else if (opt == "--stop-at") {
      config.has_stop_at = true;
      config.stop_at = number32(value(), "stop address");
    } else if (opt == "--budget") {
      uint64_t v;
      const std::string text = value();
      if (!parse_number(text, &v) || v == 0) usage_error("bad budget: " + text);
      config.budget = v;
    } else if (opt == "--line-length") {
      config.line_length = number32(value(), "line length");
    } else if (opt == "--fb-size") {
      config.frame_buffer_size = number32(value(), "frame-buffer size");
      if (config.frame_buffer_size > board::FRAME_BUFFER_APERTURE)
        usage_error("the frame buffer holds at most 8 MiB");
    } else if (opt == "--png") {
      const std::string text = value();
      png.wanted = true;
      png.file = text;
      const size_t colon = text.rfind(':');
      if (colon != std::string::npos) {
        const auto size = split(text.substr(colon + 1), 'x', 2);
        uint64_t w, h;
        if (size.size() == 2 && parse_number(size[0], &w) && parse_number(size[1], &h) && w && h &&
            w <= 0xFFFF && h <= 0xFFFF) {
          png.file = text.substr(0, colon);
          png.width = static_cast<uint32_t>(w);
          png.height = static_cast<uint32_t>(h);
        }
      }
    } else if (opt == "--dump") {
      const auto parts = split(value(), ':', 3);
      if (parts.size() != 3 || parts[2].empty()) usage_error("--dump takes ADDR:LENGTH:FILE");
      dumps.push_back({number32(parts[0], "dump address"), number32(parts[1], "dump length"), parts[2]});
    } else if (opt == "--uart-preset") {
      const auto parts = split(value(), ':', 4);
      if (parts.size() < 3) usage_error("--uart-preset takes N:LCR:DLM[:DLL]");
      const uint32_t port = number32(parts[0], "port");
      if (port >= board::UART_COUNT) usage_error("ports are 0, 1 and 2");
      const uint32_t lcr = number32(parts[1], "line control"), dlm = number32(parts[2], "divisor");
      const uint32_t dll = parts.size() > 3 ? number32(parts[3], "divisor") : 0;
      if (lcr > 255 || dlm > 255 || dll > 255) usage_error("UART registers are bytes");
      config.uart_init[port].lcr = static_cast<uint8_t>(lcr);
      config.uart_init[port].dlm = static_cast<uint8_t>(dlm);
      config.uart_init[port].dll = static_cast<uint8_t>(dll);
    } else if (opt == "--input") {
      const auto parts = split(value(), ':', 2);
      const uint32_t port = number32(parts[0], "port");
      if (parts.size() != 2 || port >= board::UART_COUNT) usage_error("--input takes N:TEXT");
      inputs.emplace_back(static_cast<int>(port), parts[1]);
    } else if (opt == "--json") {
      json = true;
    } else if (opt.size() > 1 && opt[0] == '-') {
      usage_error("unknown option " + opt);
    } else if (elf.empty()) {
      elf = opt;
    } else {
      usage_error("one ELF file only");
    }
  }
  if (elf.empty()) usage_error("no ELF file given");

  board::Board b(config);
  std::string error;
  if (!b.load_elf(elf, &error)) {
    std::fprintf(stderr, "board: %s: %s\n", elf.c_str(), error.c_str());
    return 2;
  }
  for (const auto &in : inputs) b.queue_input(in.first, in.second);

  const board::Result r = b.run();

  const std::string &console = b.transmitted(0);
  std::fwrite(console.data(), 1, console.size(), stdout);
  if (!console.empty() && console.back() != '\n' && console.back() != '\r') std::fputc('\n', stdout);

  int status = (r.stop == board::Stop::Fault || r.stop == board::Stop::Budget) ? 1 : 0;
  for (const Dump &d : dumps) {
    std::vector<uint8_t> bytes(d.length);
    std::ofstream out(d.file, std::ios::binary);
    if (!b.read(d.address, bytes.data(), d.length)) {
      std::fprintf(stderr, "board: cannot dump 0x%08" PRIX32 "+%" PRIu32 ": not modelled memory\n",
                   d.address, d.length);
      status = 2;
    } else if (!out.write(reinterpret_cast<const char *>(bytes.data()), d.length)) {
      std::fprintf(stderr, "board: cannot write %s\n", d.file.c_str());
      status = 2;
    }
  }
  if (png.wanted) {
    uint32_t w = png.width ? png.width : config.line_length / 4;
    uint32_t h = png.height ? png.height
                            : (config.line_length ? config.frame_buffer_size / config.line_length : 0);
    if (!b.write_png(png.file, w, h, &error)) {
      std::fprintf(stderr, "board: %s\n", error.c_str());
      status = 2;
    }
  }

  char line[160];
  if (r.stop == board::Stop::Fault)
    std::snprintf(line, sizeof line, "board: fault after %" PRIu64 " instructions: ", r.instructions);
  else
    std::snprintf(line, sizeof line, "board: stop %s at 0x%08" PRIX32 " after %" PRIu64 " instructions",
                  board::stop_name(r.stop), r.pc, r.instructions);
  std::string summary = line;
  if (r.stop == board::Stop::Fault) summary += r.fault;
  if (r.stop == board::Stop::Return) summary += ", status " + std::to_string(r.status);
  if (r.stop == board::Stop::StopAt) {
    std::snprintf(line, sizeof line, ", a0-a3 0x%08" PRIX32 " 0x%08" PRIX32 " 0x%08" PRIX32 " 0x%08" PRIX32,
                  r.a[0], r.a[1], r.a[2], r.a[3]);
    summary += line;
  }
  std::printf("%s\n", summary.c_str());

  if (json) {
    std::string out = "{\"stop\":\"";
    out += board::stop_name(r.stop);
    out += "\",\"status\":" + std::to_string(r.status);
    out += ",\"pc\":" + std::to_string(r.pc);
    for (int i = 0; i < 4; i++) out += ",\"a" + std::to_string(i) + "\":" + std::to_string(r.a[i]);
    out += ",\"instructions\":" + std::to_string(r.instructions);
    out += ",\"console\":";
    json_string(&out, console);
    out += ",\"fault\":";
    json_string(&out, r.fault);
    out += ",\"fb_writes\":" + std::to_string(b.frame_buffer_writes());
    out += ",\"ports\":[";
    for (int p = 0; p < board::UART_COUNT; p++) {
      if (p) out += ",";
      json_string(&out, b.transmitted(p));
    }
    out += "],\"uart\":[";
    bool first = true;
    for (const board::UartAccess &a : b.uart_log()) {
      if (!first) out += ",";
      first = false;
      out += "{\"port\":" + std::to_string(a.port) + ",\"reg\":" + std::to_string(a.reg) + ",\"op\":\"" +
             (a.write ? "w" : "r") + "\",\"value\":" + std::to_string(a.value) +
             ",\"dlab\":" + (a.dlab ? "true" : "false") + "}";
    }
    out += "]}";
    std::fflush(stdout);
    std::printf("%s\n", out.c_str());
  }
  return status;
}
