/* Conventions shared by the kit's host tools: the name a tool gives itself
   in its messages and usage, the GNU --help/--version answers, the shape of
   usage and input errors, and how numbers are written on command lines. */
#ifndef KIT_TOOL_H
#define KIT_TOOL_H

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <kit_version.h>

/* argv[0] as given when it holds a space ("./kit jpeg", set by the kit
   script), else its last path component (kit-jpeg). */
inline const char *kit_program_name(const char *argv0) {
  if (!argv0 || !*argv0) return "kit";
  if (std::strchr(argv0, ' ')) return argv0;
  const char *slash = std::strrchr(argv0, '/');
  return slash ? slash + 1 : argv0;
}

/* -h/--help (the usage, on standard output) and --version: true when `arg`
   was one of them and has been answered; the tool then exits 0. */
[[nodiscard]] inline bool kit_info_option(const std::string &arg, const char *prog, void (*usage)(std::FILE *)) {
  if (arg == "-h" || arg == "--help") {
    usage(stdout);
    return true;
  }
  if (arg == "--version") {
    std::printf("%s %s\n", prog, KIT_VERSION);
    return true;
  }
  return false;
}

/* A usage mistake: one line on standard error, exit status 2. */
[[noreturn]] inline void kit_usage_error(const char *prog, const std::string &what) {
  std::fprintf(stderr, "%s: %s (%s --help for usage)\n", prog, what.c_str(), prog);
  std::exit(2);
}

/* A failure on the input: one line naming the file and the reason; returns
   the exit status 1. */
inline int kit_fail(const char *prog, const std::string &file, const std::string &reason) {
  std::fprintf(stderr, "%s: %s: %s\n", prog, file.c_str(), reason.c_str());
  return 1;
}

/* A count of bytes in words: "1 byte", "2 bytes". */
[[nodiscard]] inline std::string kit_bytes(uint64_t n) {
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

/* An address or a word as the messages write it: 0x and at least eight
   upper-case hexadecimal digits ("0x80100000"; an end past 4 GiB shows). */
[[nodiscard]] inline std::string kit_hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(v));
  return text;
}

/* A number as the tools take it: hexadecimal after 0x, decimal otherwise;
   the whole text must be the number. */
[[nodiscard]] inline bool kit_parse_number(const std::string &text, uint64_t *out) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char *digits = text.c_str() + (hex ? 2 : 0);
  const int first = static_cast<unsigned char>(*digits);
  if (!(hex ? std::isxdigit(first) : std::isdigit(first))) return false; /* no sign, no space */
  char *end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(digits, &end, hex ? 16 : 10);
  if (errno != 0 || *end != '\0') return false;
  *out = v;
  return true;
}

#endif
