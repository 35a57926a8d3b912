/* Complete-or-absent output files: see output_file.h. */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

/* A file type written in place: a device, a FIFO or a socket. */
[[nodiscard]] bool special(mode_t mode) {
  return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode);
}

/* The path a finished file goes to: a link's final target (so that the
   link stays and shows the new bytes), else path itself. */
[[nodiscard]] std::string resolved_target(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char real[PATH_MAX];
  return realpath(path.c_str(), real) ? std::string(real) : path;
}

/* A new file in target's directory, created exclusively with the mode a
   plain open would give it. */
[[nodiscard]] int create_beside(const std::string &target, std::string *temp) {
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  for (unsigned attempt = 0; attempt < 100; attempt++) {
    *temp = dir + "." + base + ".new" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    const int fd = open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

std::string output_display_name(const std::string &path) { return path == "-" ? "stdout" : path; }

bool output_would_replace(const std::string &path) {
  struct stat st;
  return path != "-" && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool output_open(output_file *o, const std::string &path, std::string *reason) {
  *o = output_file{};
  o->name = path;
  if (path == "-") {
    o->f = stdout;
    o->in_place = true;
    return true;
  }
  struct stat st;
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    *reason = std::strerror(EISDIR);
    return false;
  }
  if (exists && special(st.st_mode)) {
    o->f = std::fopen(path.c_str(), "wb");
    o->in_place = true;
    if (!o->f) *reason = std::strerror(errno);
    return o->f != nullptr;
  }
  o->target = resolved_target(path);
  const int fd = create_beside(o->target, &o->temp);
  if (fd < 0) {
    *reason = std::strerror(errno);
    o->temp.clear();
    return false;
  }
  /* A replaced file keeps its permissions. */
  if (exists) (void)fchmod(fd, st.st_mode & 07777);
  o->f = fdopen(fd, "wb");
  if (!o->f) {
    *reason = std::strerror(errno);
    close(fd);
    output_abandon(o);
    return false;
  }
  return true;
}

bool output_write(output_file *o, const void *data, size_t size, std::string *reason) {
  if (size == 0) return true;
  if (std::fwrite(data, 1, size, o->f) == size) return true;
  *reason = std::strerror(errno ? errno : EIO);
  return false;
}

bool output_close(output_file *o, std::string *reason) {
  if (!o->f) return true;
  std::FILE *f = o->f;
  o->f = nullptr;
  int error = 0;
  errno = 0;
  if (std::fflush(f) != 0 || std::ferror(f)) error = errno ? errno : EIO;
  /* A regular file reaches the disk before it replaces the old one; a
     full disk shows here at the latest. */
  if (!error && !o->in_place && fsync(fileno(f)) != 0) error = errno;
  if (f != stdout && std::fclose(f) != 0 && !error) error = errno ? errno : EIO;
  if (!error) return true;
  *reason = std::strerror(error);
  output_abandon(o);
  return false;
}

bool output_commit(output_file *o, std::string *reason) {
  if (!output_close(o, reason)) return false;
  if (o->in_place || o->temp.empty()) return true;
  if (std::rename(o->temp.c_str(), o->target.c_str()) != 0) {
    *reason = std::strerror(errno);
    output_abandon(o);
    return false;
  }
  o->temp.clear();
  return true;
}

void output_abandon(output_file *o) {
  if (o->f && o->f != stdout) std::fclose(o->f);
  o->f = nullptr;
  if (!o->temp.empty()) unlink(o->temp.c_str());
  o->temp.clear();
}
