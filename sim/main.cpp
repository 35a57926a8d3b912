// `board`: runs one MIPS program on the simulated board and reports how it
// stopped, what it wrote to the console, and (optionally) the frame buffer
// and memory ranges.
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <kit_tool.h>
#include <output_file.h>
#include <read_file.h>

#include "board.h"
#include "gdb_server.h"

namespace {

// Replaced in main by the name the program was started under, before parsing begins, so usage and
// error messages carry that name. The summary and estimate lines spell out "board:" themselves and
// do not follow it.
const char *prog = "board";

// A printf format, not plain text: usage() fills its two %s with prog, so another %s needs another
// argument there and a literal percent sign must be doubled. The defaults quoted here are text
// only; parse_options does not set them, so a changed default in board::Config has to be repeated
// here.
const char USAGE[] =
    "usage: %s [options] ELF\n"
    "       %s [options] --bin FILE@ADDR\n"
    "Runs a MIPS32 little-endian program on the simulated board as the boot firmware\n"
    "would start it, and reports how it stopped.\n"
    "  --bin FILE@ADDR           run a raw flash image loaded at ADDR, from its first byte\n"
    "  --args A0,A1,A2,A3        argument registers at entry (hexadecimal 0x... or decimal)\n"
    "  --sp ADDR                 stack pointer at entry (default 0x80F00000)\n"
    "  --stop-at ADDR            stop when the PC reaches ADDR (the kernel entry)\n"
    "  --budget N                stop after exactly N instructions (default 4000000000)\n"
    "  --timeout SECONDS         stop after SECONDS of wall-clock time (a decimal number)\n"
    "  --mhz N                   add the time the run would take on a core at N MHz\n"
    "                            (instructions / clock: a first-order estimate)\n"
    "  --fail-on-status          exit 7 when the program returns a non-zero status\n"
    "  --gdb PORT                serve GDB's remote protocol on 127.0.0.1:PORT (0: a free\n"
    "                            port) and run as the debugger says; the port on stderr\n"
    "  --line-length BYTES       value of the display's line-length register (default 2880)\n"
    "  --fb-size BYTES           bytes of frame buffer at physical 0x07800000 (default 1658880)\n"
    "  --png FILE[:WIDTHxHEIGHT] write the frame buffer as a PNG after the run\n"
    "                            (default size: line length / 4 by the lines the buffer holds)\n"
    "  --dump ADDR:LENGTH:FILE   write a memory range to FILE after the run (repeatable)\n"
    "  --uart-preset N:LCR:DLM[:DLL]  port N starts as the firmware left it\n"
    "  --input N:TEXT            bytes port N's receive register hands out\n"
    "  --json                    end with one JSON summary line: stop, status, pc, a0-a3,\n"
    "                            instructions, the console in full, fault, fb_writes, what\n"
    "                            the three ports sent (the first 4096 bytes of each), and\n"
    "                            registers (every register by name)\n"
    "  --uart-log                add every UART register access to the JSON line (\"uart\")\n"
    "  -h, --help                this text;  --version  the kit's version\n"
    "Ports: 0 at physical 0x1E000010 (console), 1 at 0x1E000000, 2 at 0x1E000020.\n"
    "The outputs (--png, --dump) are checked before the run, and each appears only when\n"
    "complete.\n"
    "Exit status:\n"
    "  0  the program returned (whatever its status), or reached --stop-at\n"
    "  1  the program could not be loaded, or --png/--dump cannot be written\n"
    "  2  usage error\n"
    "  3  the program halted (a branch-to-self loop)\n"
    "  4  the program faulted (unmodelled memory, invalid instruction)\n"
    "  5  the instruction budget ran out\n"
    "  6  the program returned without reaching the given --stop-at\n"
    "  7  the program returned a non-zero status (with --fail-on-status)\n"
    "  8  the --timeout passed\n"
    "  9  the debugger killed the run, or went away before it ended (--gdb)\n";

// 1 is also kit_fail's status, 2 kit_usage_error's.
constexpr int EXIT_LOAD = 1, EXIT_HALT = 3, EXIT_FAULT = 4, EXIT_BUDGET = 5, EXIT_MISSED = 6, EXIT_STATUS = 7,
              EXIT_TIMEOUT = 8, EXIT_KILLED = 9;
// Counts raw bytes before escaping. A port that sent 4096 unprintable bytes still takes 6 * 4096 =
// 24576 characters in the JSON line.
constexpr size_t PORT_JSON_CAP = 4096;

void usage(std::FILE *to) { std::fprintf(to, USAGE, prog, prog); }

// Parses into 64 bits first, so 0x100000000 is refused as too large instead of wrapping to 0. The
// return relies on kit_usage_error not coming back, since v has no usable value after a failed
// parse.
uint32_t number32(const std::string &text, const char *what) {
  uint64_t v;
  if (!kit_parse_number(text, &v) || v > 0xFFFFFFFFu) kit_usage_error(prog, std::string("bad ") + what + ": " + text);
  return static_cast<uint32_t>(v);
}

// A positive decimal number up to max (--timeout, --mhz).
double positive(const std::string &text, const char *what, double max) {
  // Stays null when strtod is not called; the -1 chosen in that case already fails the range test.
  char *end = nullptr;
  // strtod itself skips leading white space and accepts a sign, so both are turned away before it
  // sees the text.
  const double v = text.empty() || text[0] == '-' || text[0] == '+' || std::isspace(static_cast<unsigned char>(text[0]))
                       ? -1
                       : std::strtod(text.c_str(), &end);
  // NaN passes both comparisons, so isfinite is what rejects it. The end test refuses trailing
  // text: "2.5s" parses as 2.5 but stops at the s.
  if (v <= 0 || !std::isfinite(v) || v > max || !end || *end != '\0')
    kit_usage_error(prog, std::string("bad ") + what + ": " + text);
  return v;
}

// Decimal digits only, 1 to 65535: a --png size.
bool png_dimension(const std::string &text, uint32_t *out) {
  // The digit and length checks keep std::stoul from throwing: it sees one to five digits, at most
  // 99999.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long v = std::stoul(text);
  // Five digits can still exceed the range, as 70000 does. *out is left alone on failure.
  if (v == 0 || v > 0xFFFF) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// Cuts at the first max_parts - 1 separators and leaves later ones in the last part: "1:a:b" with
// a limit of 2 gives "1" and "a:b". There is always at least one part, an empty one for empty
// text. A caller that must detect surplus fields asks for one part more than it accepts.
std::vector<std::string> split(const std::string &text, char sep, size_t max_parts) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The + 1 keeps room for the tail, which is added after the loop.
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
  // The unsigned type matters: a negative char would be widened by sign, and 0x80 would print as
  // ffffff80 instead of 0080.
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

// parse_options refuses a zero length and an empty file name, so later code can count on both
// being present.
struct Dump {
  uint32_t address, length;
  std::string file;
};

struct Png {
  bool wanted = false;
  std::string file;
  // 0 means that no size was given; png_width and png_height then derive one from the display
  // settings.
  uint32_t width = 0, height = 0;
};

// Everything the command line asks for.
struct Options {
  // Copied or read by the board when main constructs it, and consulted again afterwards for the
  // stop address and the picture size.
  board::Config config;
  std::string elf;              // the program, or empty with --bin
  std::string bin;              // a raw flash image ...
  uint32_t bin_address = 0;     // ... loaded and entered here
  std::vector<std::pair<int, std::string>> inputs;  // port, bytes to receive
  std::vector<Dump> dumps;
  Png png;
  bool json = false, uart_log = false, fail_on_status = false;
  double mhz = 0;               // --mhz, 0 when not given
  bool gdb = false;
  uint16_t gdb_port = 0;
};

// --png FILE[:WIDTHxHEIGHT]
void parse_png(const std::string &text, Png *png) {
  png->wanted = true;
  png->file = text;
  // A suffix made of digits and an x is a size, and must be a good one.
  const size_t colon = text.rfind(':');
  // The last colon is used, so a file name may contain colons itself.
  if (colon != std::string::npos) {
    const std::string suffix = text.substr(colon + 1);
    // "a.png:640x480" ends in a size, while "out:final.png" is a file name as a whole because its
    // suffix has other letters. A suffix such as "800" counts as a size and is then refused for
    // lacking a height.
    if (!suffix.empty() && suffix.find_first_not_of("0123456789xX") == std::string::npos) {
      // With a limit of 2, "1x2x3" becomes "1" and "2x3", and the second fails png_dimension.
      const auto size = split(suffix, 'x', 2);
      if (size.size() != 2 || !png_dimension(size[0], &png->width) || !png_dimension(size[1], &png->height))
        kit_usage_error(prog, "bad --png size: " + suffix + " (WIDTHxHEIGHT, 1 to 65535 each)");
      png->file = text.substr(0, colon);
    }
  }
  // Catches an empty argument as well as ":640x480", whose name is empty once the size is cut off.
  if (png->file.empty()) kit_usage_error(prog, "--png needs a file name");
}

// --uart-preset N:LCR:DLM[:DLL]
void parse_uart_preset(const std::string &text, board::Config *config) {
  const auto parts = split(text, ':', 4);
  if (parts.size() < 3) kit_usage_error(prog, "--uart-preset takes N:LCR:DLM[:DLL]");
  const uint32_t port = number32(parts[0], "port");
  // Checked before port is used as an index into uart_init below.
  if (port >= board::UART_COUNT) kit_usage_error(prog, "ports are 0, 1 and 2");
  const uint32_t lcr = number32(parts[1], "line control"), dlm = number32(parts[2], "divisor");
  // An omitted DLL is stored as 0.
  const uint32_t dll = parts.size() > 3 ? number32(parts[3], "divisor") : 0;
  // Tested while the values are still 32 bits wide; after the casts below, 256 would pass as 0.
  if (lcr > 255 || dlm > 255 || dll > 255) kit_usage_error(prog, "UART registers are bytes");
  config->uart_init[port].lcr = static_cast<uint8_t>(lcr);
  config->uart_init[port].dlm = static_cast<uint8_t>(dlm);
  config->uart_init[port].dll = static_cast<uint8_t>(dll);
}

// Reads the command line into *o; a usage mistake exits with 2. False when
// --help or --version has been answered.
[[nodiscard]] bool parse_options(int argc, char **argv, Options *o) {
  board::Config &config = o->config;
  for (int i = 1; i < argc; i++) {
    const std::string opt = argv[i];
    // Takes the next argument and moves i past it, so the loop does not read a value as an option.
    // The value is taken as it stands, even when it begins with a dash.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) kit_usage_error(prog, opt + " needs a value");
      return argv[++i];
    };
    // Arguments are handled in order, so a mistake ahead of --help is still reported as a usage
    // error.
    if (kit_info_option(opt, prog, usage)) {
      return false;
    } else if (opt == "--args") {
      // The limit of 5 exposes a fifth value: with 4, the surplus would stay hidden inside the
      // last part.
      const auto parts = split(value(), ',', 5);
      if (parts.size() != 4) kit_usage_error(prog, "--args takes four values");
      for (int r = 0; r < 4; r++) config.args[r] = number32(parts[r], "argument");
    } else if (opt == "--sp") {
      config.sp = number32(value(), "stack pointer");
    } else if (opt == "--stop-at") {
      config.has_stop_at = true;
      config.stop_at = number32(value(), "stop address");
    } else if (opt == "--budget") {
      uint64_t v;
      const std::string text = value();
      if (!kit_parse_number(text, &v) || v == 0) kit_usage_error(prog, "bad budget: " + text);
      config.budget = v;
    } else if (opt == "--timeout") {
      config.timeout = positive(value(), "timeout", 1e7);
    } else if (opt == "--mhz") {
      o->mhz = positive(value(), "clock", 1e6);
    } else if (opt == "--fail-on-status") {
      o->fail_on_status = true;
    } else if (opt == "--gdb") {
      uint64_t v;
      const std::string text = value();
      // 0 is allowed here, unlike for the budget, because it asks for a free port.
      if (!kit_parse_number(text, &v) || v > 65535) kit_usage_error(prog, "bad port: " + text);
      o->gdb = true;
      o->gdb_port = static_cast<uint16_t>(v);
    } else if (opt == "--line-length") {
      config.line_length = number32(value(), "line length");
    } else if (opt == "--fb-size") {
      config.frame_buffer_size = number32(value(), "frame-buffer size");
      if (config.frame_buffer_size > board::FRAME_BUFFER_APERTURE)
        kit_usage_error(prog, "the frame buffer holds at most 8 MiB");
    } else if (opt == "--png") {
      parse_png(value(), &o->png);
    } else if (opt == "--dump") {
      // FILE is the last of three parts, so it may contain colons.
      const auto parts = split(value(), ':', 3);
      if (parts.size() != 3 || parts[2].empty()) kit_usage_error(prog, "--dump takes ADDR:LENGTH:FILE");
      const uint32_t length = number32(parts[1], "dump length");
      if (length == 0) kit_usage_error(prog, "bad dump length: 0");
      o->dumps.push_back({number32(parts[0], "dump address"), length, parts[2]});
    } else if (opt == "--uart-preset") {
      parse_uart_preset(value(), &config);
    } else if (opt == "--input") {
      // TEXT keeps its own colons and may be empty: "1:" is accepted, "1" is not.
      const auto parts = split(value(), ':', 2);
      if (parts.size() != 2) kit_usage_error(prog, "--input takes N:TEXT");
      const uint32_t port = number32(parts[0], "port");
      if (port >= board::UART_COUNT) kit_usage_error(prog, "ports are 0, 1 and 2");
      o->inputs.emplace_back(static_cast<int>(port), parts[1]);
    } else if (opt == "--bin") {
      const std::string text = value();
      // The last @ separates the address, so the file name may hold others; an @ in first place
      // would leave no name.
      const size_t at = text.rfind('@');
      if (at == std::string::npos || at == 0) kit_usage_error(prog, "--bin takes FILE@ADDR");
      o->bin = text.substr(0, at);
      o->bin_address = number32(text.substr(at + 1), "load address");
    } else if (opt == "--json") {
      o->json = true;
    } else if (opt == "--uart-log") {
      o->uart_log = true;
    } else if (opt.size() > 1 && opt[0] == '-') {
      // A lone "-" does not come here; it is taken as the program's file name below.
      kit_usage_error(prog, "unknown option " + opt);
    } else if (o->elf.empty()) {
      o->elf = opt;
    } else {
      kit_usage_error(prog, "one ELF file only");
    }
  }
  // These combinations can be judged only after the whole command line, since options come in any
  // order.
  if (o->elf.empty() && o->bin.empty()) kit_usage_error(prog, "no ELF file given");
  if (!o->elf.empty() && !o->bin.empty()) kit_usage_error(prog, "an ELF file or --bin, not both");
  if (o->uart_log && !o->json) kit_usage_error(prog, "--uart-log goes with --json");
  return true;
}

// Largest input files read: an ELF file holds more than its segments, a
// flash image at most the RAM.
constexpr size_t ELF_FILE_MAX = size_t{512} << 20, BIN_FILE_MAX = board::RAM_HIGH_END;

// Puts the program (ELF file or raw image) and the ports' input into the
// board: 0, or kit_fail's status after its message.
int load(board::Board *b, const Options &o) {
  // An empty o.bin is what selects the ELF route, here and in the size limit and loader below.
  // parse_options has made sure that exactly one of the two names is set.
  const std::string &path = o.bin.empty() ? o.elf : o.bin;
  std::vector<uint8_t> bytes;
  std::string error;
  if (!read_input(path, o.bin.empty() ? ELF_FILE_MAX : BIN_FILE_MAX, &bytes, &error))
    return kit_fail(prog, path, error);
  if (!(o.bin.empty() ? b->load_elf_bytes(bytes, &error) : b->load_raw(bytes, o.bin_address, &error)))
    return kit_fail(prog, path, error);
  for (const auto &in : o.inputs) b->queue_input(in.first, in.second);
  return 0;
}

// The exit status of how the run stopped.
int stop_status(const board::Result &r, const Options &o) {
  switch (r.stop) {
    case board::Stop::Return:
      // A given --stop-at takes precedence over --fail-on-status: returning early gives 6 even
      // when the program's status is non-zero.
      if (o.config.has_stop_at) return EXIT_MISSED;
      return o.fail_on_status && r.status != 0 ? EXIT_STATUS : 0;
    case board::Stop::StopAt: return 0;
    case board::Stop::Halt: return EXIT_HALT;
    case board::Stop::Fault: return EXIT_FAULT;
    case board::Stop::Budget: return EXIT_BUDGET;
    case board::Stop::Timeout: return EXIT_TIMEOUT;
    case board::Stop::Killed: return EXIT_KILLED;
    // The cases are listed without a default, so a compiler that warns about unhandled enumerators
    // can point out a new stop reason. Should a pause arrive here anyway, it counts as a fault
    // rather than as success.
    case board::Stop::Breakpoint:
    case board::Stop::Step:
    case board::Stop::Interrupt: break;  // pauses: never the end of a run
  }
  return EXIT_FAULT;
}

// What the program wrote to the console since *printed bytes.
void print_console(const board::Board &b, size_t *printed) {
  // *printed is an offset shared by the debugger's stop callback and the final call in main. With
  // 10 bytes shown and 14 transmitted, the next call writes the last 4. Writing by length lets
  // zero bytes through.
  const std::string &console = b.transmitted(0);
  std::fwrite(console.data() + *printed, 1, console.size() - *printed, stdout);
  // Makes the output visible while the debugger holds the program stopped.
  std::fflush(stdout);
  *printed = console.size();
}

// The outputs, open beside their targets from before the run.
struct Outputs {
  // Entry i belongs to o.dumps[i]; open_outputs sets the size and write_outputs relies on the
  // match.
  std::vector<output_file> dumps;  // as o.dumps
  output_file png;
};

// Drops every output at once. open_outputs calls it part-way through, so it also reaches entries
// that were never opened.
void abandon(Outputs *out) {
  for (output_file &f : out->dumps) output_abandon(&f);
  output_abandon(&out->png);
}

// Four bytes make a pixel: a line length of 2880 gives a width of 720.
uint32_t png_width(const Options &o) { return o.png.width ? o.png.width : o.config.line_length / 4; }

// Without an explicit height, whole lines are counted: 1658880 / 2880 = 576. A line length of 0
// gives height 0 instead of a division by zero, and png_fits then judges the size.
uint32_t png_height(const Options &o) {
  const board::Config &c = o.config;
  return o.png.height ? o.png.height : (c.line_length ? c.frame_buffer_size / c.line_length : 0);
}

// A run that cannot write its outputs fails before it starts: every dump
// range must be memory, the picture must fit the frame buffer, and every
// file must be creatable. false after a one-line message.
[[nodiscard]] bool open_outputs(const board::Board &b, const Options &o, Outputs *out) {
  std::string error;
  // The range and picture checks come before any file is opened, so a failure in them leaves
  // nothing to clean up.
  for (const Dump &d : o.dumps) {
    if (!b.modelled(d.address, d.length)) {
      std::fprintf(stderr, "%s: cannot dump 0x%08" PRIX32 "+%" PRIu32 ": not modelled memory\n", prog, d.address,
                   d.length);
      return false;
    }
  }
  if (o.png.wanted && !b.png_fits(png_width(o), png_height(o), &error)) {
    std::fprintf(stderr, "%s: %s: %s\n", prog, o.png.file.c_str(), error.c_str());
    return false;
  }
  // Sized once, before the first open, so that each output_file stays in place while it is in use.
  out->dumps.resize(o.dumps.size());
  for (size_t i = 0; i < o.dumps.size(); i++)
    if (!output_open(&out->dumps[i], o.dumps[i].file, &error)) {
      kit_fail(prog, o.dumps[i].file, error);
      abandon(out);
      return false;
    }
  // The dumps are already open at this point, so a failure has to give them up too.
  if (o.png.wanted && !output_open(&out->png, o.png.file, &error)) {
    kit_fail(prog, o.png.file, error);
    abandon(out);
    return false;
  }
  return true;
}

// The --dump ranges and the --png picture after the run, each renamed into
// place when complete; false (after a message) when one could not be written.
[[nodiscard]] bool write_outputs(const board::Board &b, const Options &o, Outputs *out) {
  // One failed output does not stop the others; each is tried, and ok remembers the failure.
  bool ok = true;
  std::string error;
  for (size_t i = 0; i < o.dumps.size(); i++) {
    const Dump &d = o.dumps[i];
    std::vector<uint8_t> bytes(d.length);  // modelled memory, checked before the run
    // The order is essential: the commit is reached only after a complete read and write, so a
    // partial dump never takes the target's name.
    if (!b.read(d.address, bytes.data(), d.length) || !output_write(&out->dumps[i], bytes.data(), d.length, &error) ||
        !output_commit(&out->dumps[i], &error)) {
      kit_fail(prog, d.file, error.empty() ? "cannot write it" : error);
      output_abandon(&out->dumps[i]);
      ok = false;
    }
  }
  if (o.png.wanted) {
    // The picture is encoded straight into the open file, and committed only if that succeeds.
    if (!b.write_png(out->png.f, png_width(o), png_height(o), &error) || !output_commit(&out->png, &error)) {
      kit_fail(prog, o.png.file, error);
      output_abandon(&out->png);
      ok = false;
    }
  }
  return ok;
}

// The one summary line: how the run stopped, where and after how much.
std::string summary_line(const board::Result &r, const board::Config &config) {
  char line[160];
  // A fault's line leaves out the PC and ends in a colon; the fault text is appended to the string
  // afterwards, so its length does not depend on the fixed buffer.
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
  // Tells the reader that the requested address was missed, whatever else ended the run.
  if (config.has_stop_at && r.stop != board::Stop::StopAt) {
    std::snprintf(line, sizeof line, " (0x%08" PRIX32 " not reached)", config.stop_at);
    summary += line;
  }
  return summary;
}

// Every register at the stop: the general ones eight to a line, then hi,
// lo, pc and coprocessor 0's.
void print_registers(const board::Registers &regs) {
  for (int r = 0; r < board::REGISTER_COUNT; r++) {
    // Names before HI are padded to four characters to line up in columns; the rest are printed at
    // their own width.
    std::printf(r < board::HI ? "  %4s %08" PRIX32 : "  %s %08" PRIX32, board::register_name(r), regs[r]);
    // The second condition ends a last row of fewer than eight; when the last register also fills
    // a row, there is still just one newline.
    if (r % 8 == 7 || r == board::REGISTER_COUNT - 1) std::printf("\n");
  }
}

// --mhz: the run's time on a core at that clock, one instruction a cycle.
double seconds_at(const board::Result &r, double mhz) { return static_cast<double>(r.instructions) / (mhz * 1e6); }

// For example, 200000000 instructions at 100 MHz give 2 s.
void print_estimate(const board::Result &r, double mhz) {
  std::printf("board: %.6g s at %g MHz (a first-order estimate: instructions / clock)\n", seconds_at(r, mhz), mhz);
}

// --json: the run as one line for scripts.
void print_json(const board::Board &b, const board::Result &r, const Options &o, int status) {
  std::string out = "{\"stop\":\"";
  out += board::stop_name(r.stop);
  // "status" is the simulated program's own value, while "exit" below is this process's exit
  // status.
  out += "\",\"status\":" + std::to_string(r.status);
  out += ",\"pc\":" + std::to_string(r.pc);
  for (int i = 0; i < 4; i++) out += ",\"a" + std::to_string(i) + "\":" + std::to_string(r.a[i]);
  out += ",\"instructions\":" + std::to_string(r.instructions);
  out += ",\"exit\":" + std::to_string(status);
  out += ",\"console\":";
  // The console appears in full here, and once more as the first entry of "ports", cut to the cap.
  json_string(&out, b.transmitted(0));
  out += ",\"fault\":";
  json_string(&out, r.fault);
  out += ",\"fb_writes\":" + std::to_string(b.frame_buffer_writes());
  out += ",\"ports\":[";
  for (int p = 0; p < board::UART_COUNT; p++) {
    if (p) out += ",";
    // Cut before escaping, so the limit cannot split an escape sequence.
    json_string(&out, b.transmitted(p).substr(0, PORT_JSON_CAP));
  }
  out += "]";
  if (o.uart_log) {
    out += ",\"uart\":[";
    bool first = true;
    for (const board::UartAccess &a : b.uart_log()) {
      if (!first) out += ",";
      first = false;
      out += "{\"port\":" + std::to_string(a.port) + ",\"reg\":" + std::to_string(a.reg) + ",\"op\":\"" +
             (a.write ? "w" : "r") + "\",\"value\":" + std::to_string(a.value) +
             ",\"dlab\":" + (a.dlab ? "true" : "false") + "}";
    }
    out += "]";
  }
  out += ",\"registers\":{";
  for (int i = 0; i < board::REGISTER_COUNT; i++)
    out += std::string(i ? "," : "") + "\"" + board::register_name(i) + "\":" + std::to_string(r.registers[i]);
  out += "}";
  // positive() lets through only finite values above 0, so a given clock never leads to a division
  // by zero, and 0 reliably means that --mhz was absent.
  if (o.mhz > 0) {
    char text[64];
    std::snprintf(text, sizeof text, ",\"mhz\":%.17g,\"seconds_at_mhz\":%.17g", o.mhz, seconds_at(r, o.mhz));
    out += text;
  }
  out += "}";
  std::fflush(stdout);
  std::printf("%s\n", out.c_str());
}

}  // namespace

// Runs the stages in a fixed order: options, program, outputs, run, then the reports. Outputs are
// opened after loading, so a program that fails to load leaves none behind, and before running, so
// a long run is not wasted on an unwritable file. The JSON line comes last, where scripts can find
// it.
int main(int argc, char **argv) {
  prog = kit_program_name(argv[0]);
  Options o;
  if (!parse_options(argc, argv, &o)) return 0;

  board::Board b(o.config);
  if (const int failed = load(&b, o)) return failed;
  Outputs outputs;
  if (!open_outputs(b, o, &outputs)) return EXIT_LOAD;

  size_t printed = 0;
  board::Result r;
  if (o.gdb) {
    std::string error;
    // Both callbacks hold references to locals of main, which outlive the serve_gdb call. Sharing
    // printed keeps console text shown at a stop from being repeated after the run.
    const board::GdbReport report{[&] { print_console(b, &printed); },
                                  [&](const board::Result &stop) { return summary_line(stop, o.config); }};
    // No run result exists on this path, so the opened outputs are given up rather than written.
    if (!board::serve_gdb(&b, o.gdb_port, prog, report, &r, &error)) {
      abandon(&outputs);
      return kit_fail(prog, "127.0.0.1:" + std::to_string(o.gdb_port), error);
    }
  } else {
    r = b.run();
  }

  // After a plain run this prints the whole console; after a debugger session, what came since the
  // last stop.
  print_console(b, &printed);
  const std::string &console = b.transmitted(0);
  // Starts the summary on a fresh line, but adds no blank line when the console is empty or
  // already ends in a line break.
  if (!console.empty() && console.back() != '\n' && console.back() != '\r') std::fputc('\n', stdout);
  int status = stop_status(r, o);
  // A failed write replaces the run's own status, so a halt's 3 becomes 1. This happens before
  // print_json, so the "exit" field agrees with the value returned, and the summary and registers
  // are still printed.
  if (!write_outputs(b, o, &outputs)) status = EXIT_LOAD;
  std::printf("%s\n", summary_line(r, o.config).c_str());
  print_registers(r.registers);
  if (o.mhz > 0) print_estimate(r, o.mhz);
  if (o.json) print_json(b, r, o, status);
  return status;
}
