// Whole-file reading for the splash host tools.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

// Appends the bytes of the file at `path` to *data; false when it cannot be
// opened or read.
[[nodiscard]] inline bool read_file(const char *path, std::vector<uint8_t> *data) {
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data->insert(data->end(), buffer, buffer + n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}
