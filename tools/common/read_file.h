// Whole-file reading for the host tools, their tests and benchmarks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Appends the bytes of an open stream to *data; false on a read error.
[[nodiscard]] inline bool read_stream(FILE *f, std::vector<uint8_t> *data) {
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data->insert(data->end(), buffer, buffer + n);
  return !std::ferror(f);
}

// Appends the bytes of the file at `path` to *data; false when it cannot be
// opened or read.
[[nodiscard]] inline bool read_file(const char *path, std::vector<uint8_t> *data) {
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  const bool ok = read_stream(f, data);
  std::fclose(f);
  return ok;
}

// Opens an input file of a tool for reading, "-" being standard input
// (descriptor 0, taken as it is), and applies the tools' refusal rules to
// a named file: a directory is refused, and so is a FIFO, a device or a
// socket unless special_ok. A FIFO is opened without waiting for a writer.
// The descriptor, with *st filled, or -1 with *reason: strerror's text or
// the refusal (INPUT_NOT_REGULAR for a file that is not a regular file).
constexpr const char INPUT_NOT_REGULAR[] = "not a regular file";
struct stat;
[[nodiscard]] int open_input(const std::string &path, bool special_ok, struct stat *st, std::string *reason);

// An input file of a tool, read whole into *data with at most max_size
// bytes: "-" is standard input. A directory, a FIFO, a device or a socket
// is refused rather than read (a FIFO with no writer would wait forever),
// and so is a file larger than max_size, before anything is allocated.
// false with *reason: strerror's text or the refusal.
[[nodiscard]] bool read_input(const std::string &path, size_t max_size, std::vector<uint8_t> *data,
                              std::string *reason);
