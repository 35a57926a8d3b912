/* Conventions shared by the kit's host tools: the name a tool gives itself
   in its messages and usage, and how numbers are written on command lines. */
#ifndef KIT_TOOL_H
#define KIT_TOOL_H

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

/* argv[0] as given when it holds a space ("./kit jpeg", set by the kit
   script), else its last path component (kit-jpeg). */
inline const char *kit_program_name(const char *argv0) {
  if (!argv0 || !*argv0) return "kit";
  if (std::strchr(argv0, ' ')) return argv0;
  const char *slash = std::strrchr(argv0, '/');
  return slash ? slash + 1 : argv0;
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
