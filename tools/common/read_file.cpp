// Bounded reading of the tools' input files: see read_file.h.
#include "read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

[[nodiscard]] std::string too_large(size_t max_size) {
  return "too large (more than " + std::to_string(max_size) + " bytes)";
}

}  // namespace

int open_input(const std::string &path, bool special_ok, struct stat *st, std::string *reason) {
  const bool from_stdin = path == "-";
  /* O_NONBLOCK: opening a FIFO must not wait for a writer. Regular files
     ignore the flag. */
  const int fd = from_stdin ? 0 : open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *reason = std::strerror(errno);
    return -1;
  }
  // The type is checked on the open descriptor rather than on the path, so it describes the very
  // file that will be read. Each refusing branch only sets *reason and falls through to the shared
  // close below.
  if (fstat(fd, st) != 0) {
    *reason = std::strerror(errno);
  } else if (from_stdin || S_ISREG(st->st_mode)) {
    return fd;
  } else if (S_ISDIR(st->st_mode)) {
    *reason = std::strerror(EISDIR);
  } else if (!special_ok) {
    *reason = INPUT_NOT_REGULAR;
  } else {
    return fd;
  }
  // Descriptor 0 was not opened here, so it stays open for its owner even when the input is
  // refused.
  if (!from_stdin) close(fd);
  return -1;
}

bool read_input(const std::string &path, size_t max_size, std::vector<uint8_t> *data, std::string *reason) {
  data->clear();
  const bool from_stdin = path == "-";
  struct stat st;
  const int fd = open_input(path, false, &st, reason);
  if (fd < 0) return false;
  bool ok = true;
  // A size of exactly max_size passes. Standard input redirected from a regular file is held to
  // the same check.
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > max_size) {
    ok = false;
    *reason = too_large(max_size);
  }
  if (ok && S_ISREG(st.st_mode)) data->reserve(static_cast<size_t>(st.st_size));
  uint8_t buffer[65536];
  while (ok) {
    // Reading goes on to end of file whatever st_size said. With max_size 100000, a first read of
    // 65536 bytes is kept, and a second of 65536 would make 131072 and is refused before it is
    // appended.
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      *reason = std::strerror(errno);
    } else if (data->size() + static_cast<size_t>(n) > max_size) {
      /* A file that grew while it was read, or a pipe. */
      ok = false;
      *reason = too_large(max_size);
    } else {
      data->insert(data->end(), buffer, buffer + n);
    }
  }
  if (!from_stdin) close(fd);
  // A failed read leaves *data empty, never a partial file.
  if (!ok) data->clear();
  return ok;
}
