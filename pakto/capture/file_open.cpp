// Capture files opened at nanosecond precision, which the library offers
// for every file (a microsecond file's times come scaled up), and the
// precision of the file itself, from its own header, so that a copy can
// keep it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "capture/capture.h"

namespace {

// The first bytes of a file that tell its precision; a pcapng file whose
// first interface block lies beyond them counts as microseconds.
constexpr size_t HEAD_BYTES = 4096;

// pcap file magic numbers, as read in either byte order.
constexpr uint32_t PCAP_MICRO_MAGIC = 0xa1b2c3d4, PCAP_NANO_MAGIC = 0xa1b23c4d;
// pcapng: section header block type (the same in both orders), its byte-order
// magic, the interface description block, and its if_tsresol option.
constexpr uint32_t PCAPNG_SECTION = 0x0a0d0d0a, PCAPNG_BYTE_ORDER = 0x1a2b3c4d, PCAPNG_INTERFACE = 1;
constexpr uint16_t OPTION_END = 0, OPTION_TSRESOL = 9;

uint32_t swap32(uint32_t v) { return __builtin_bswap32(v); }

// A 32- or 16-bit value at `at` of `head` (`n` bytes), swapped when `swapped`; 0 beyond the bytes.
uint32_t u32(const uint8_t *head, size_t n, size_t at, bool swapped) {
  if (at + 4 > n) return 0;
  uint32_t v;
  std::memcpy(&v, head + at, 4);
  return swapped ? swap32(v) : v;
}
uint16_t u16(const uint8_t *head, size_t n, size_t at, bool swapped) {
  if (at + 2 > n) return 0;
  uint16_t v;
  std::memcpy(&v, head + at, 2);
  return swapped ? __builtin_bswap16(v) : v;
}

// Whether a time-stamp resolution byte of pcapng (if_tsresol) is finer than
// a microsecond: 10^-v, or 2^-v with the top bit set (2^-20 is just under one).
bool finerThanMicro(uint8_t resolution) {
  return (resolution & 0x80) != 0 ? (resolution & 0x7f) >= 20 : resolution > 6;
}

// The resolution of the first interface block of a pcapng section that
// starts the head: finer than microseconds or not (the default, 10^-6).
bool pcapngNanos(const uint8_t *head, size_t n) {
  const bool swapped = u32(head, n, 8, false) != PCAPNG_BYTE_ORDER;
  if (swapped && u32(head, n, 8, true) != PCAPNG_BYTE_ORDER) return false;
  size_t block = 0;
  for (int blocks = 0; blocks < 16 && block + 12 <= n; blocks++) {
    const uint32_t type = u32(head, n, block, swapped), length = u32(head, n, block + 4, swapped);
    if (length < 12 || length % 4 != 0 || length > n - block) return false;
    if (type == PCAPNG_INTERFACE) {
      // Options from offset 16 to the trailing length, each padded to 4 bytes.
      for (size_t at = block + 16; at + 4 <= block + length - 4;) {
        const uint16_t code = u16(head, n, at, swapped), size = u16(head, n, at + 2, swapped);
        if (code == OPTION_END) break;
        if (code == OPTION_TSRESOL && size == 1 && at + 5 <= n) return finerThanMicro(head[at + 4]);
        at += 4 + ((size + 3u) & ~3u);
      }
      return false;
    }
    block += length;
  }
  return false;
}

// Whether a file that starts with `head` keeps nanoseconds.
bool nanosecondFile(const uint8_t *head, size_t n) {
  const uint32_t magic = u32(head, n, 0, false);
  if (magic == PCAP_NANO_MAGIC || magic == swap32(PCAP_NANO_MAGIC)) return true;
  if (magic == PCAP_MICRO_MAGIC || magic == swap32(PCAP_MICRO_MAGIC)) return false;
  return magic == PCAPNG_SECTION && pcapngNanos(head, n);
}

// A stream that cannot be read twice (a pipe, standard input): its first
// bytes, read to learn the precision, are handed out again before the rest.
struct Replay {
  uint8_t head[HEAD_BYTES];
  size_t length;  // bytes in head
  size_t given;   // of those, handed out
  int error;      // errno of a failed read of the head, handed out after it; 0: none
  int fd;
  bool ownsFd;    // standard input stays open
};

ssize_t replayRead(void *cookie, char *out, size_t size) {
  auto *r = static_cast<Replay *>(cookie);
  if (r->given < r->length) {
    const size_t n = std::min(size, r->length - r->given);
    std::memcpy(out, r->head + r->given, n);
    r->given += n;
    return static_cast<ssize_t>(n);
  }
  if (r->error != 0) {
    errno = r->error;
    r->error = 0;
    return -1;
  }
  for (;;) {
    const ssize_t n = read(r->fd, out, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

int replayClose(void *cookie) {
  auto *r = static_cast<Replay *>(cookie);
  if (r->ownsFd) close(r->fd);
  delete r;
  return 0;
}

// Reads up to `size` bytes (fewer only at the end or on an error, whose
// errno goes to `error`).
size_t readHead(int fd, uint8_t *out, size_t size, int *error) {
  size_t got = 0;
  while (got < size && *error == 0) {
    const ssize_t n = read(fd, out + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) *error = errno;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

// The open of a stream read once: the head kept for the library to read again.
pcap_t *openStream(const char *name, char *errbuf, bool *nanos) {
  const bool standardInput = std::strcmp(name, "-") == 0;
  const int fd = standardInput ? STDIN_FILENO : open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::snprintf(errbuf, PCAP_ERRBUF_SIZE, "%s: %s", name, std::strerror(errno));
    return nullptr;
  }
  auto *r = new (std::nothrow) Replay;
  if (!r) {
    if (!standardInput) close(fd);
    std::snprintf(errbuf, PCAP_ERRBUF_SIZE, "%s: out of memory", name);
    return nullptr;
  }
  r->fd = fd;
  r->ownsFd = !standardInput;
  r->given = 0;
  r->length = 0;
  r->error = 0;
  // The magic; for pcapng also the section header and the block after it,
  // and no more, so that a stream written slowly is not waited for.
  auto fill = [r](size_t to) {
    to = std::min(to, HEAD_BYTES);
    if (to > r->length) r->length += readHead(r->fd, r->head + r->length, to - r->length, &r->error);
  };
  fill(4);
  if (r->length == 4 && u32(r->head, 4, 0, false) == PCAPNG_SECTION) {
    fill(12);
    const bool swapped = u32(r->head, r->length, 8, false) != PCAPNG_BYTE_ORDER;
    const size_t section = u32(r->head, r->length, 4, swapped);
    fill(section + 8);
    fill(section + u32(r->head, r->length, section + 4, swapped));
  }
  *nanos = nanosecondFile(r->head, r->length);
  FILE *stream = fopencookie(r, "rb", cookie_io_functions_t{replayRead, nullptr, nullptr, replayClose});
  if (!stream) {
    std::snprintf(errbuf, PCAP_ERRBUF_SIZE, "%s: %s", name, std::strerror(errno));
    replayClose(r);
    return nullptr;
  }
  pcap_t *handle = pcap_fopen_offline_with_tstamp_precision(stream, PCAP_TSTAMP_PRECISION_NANO, errbuf);
  if (!handle) fclose(stream);
  return handle;
}

}  // namespace

pcap_t *openCaptureFile(const char *name, char *errbuf, bool *nanos) {
  *nanos = false;
  struct stat about;
  // Pipes and standard input are read once; files the library opens itself
  // (with its own texts for every failure), and their head is read apart.
  if (std::strcmp(name, "-") == 0 || (stat(name, &about) == 0 && !S_ISREG(about.st_mode) && !S_ISDIR(about.st_mode))) {
    return openStream(name, errbuf, nanos);
  }
  pcap_t *handle = pcap_open_offline_with_tstamp_precision(name, PCAP_TSTAMP_PRECISION_NANO, errbuf);
  if (!handle) return nullptr;
  uint8_t head[HEAD_BYTES];
  const ssize_t n = pread(fileno(pcap_file(handle)), head, sizeof head, 0);
  *nanos = n > 0 && nanosecondFile(head, static_cast<size_t>(n));
  return handle;
}
