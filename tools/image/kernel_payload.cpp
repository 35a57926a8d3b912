/* Reading a kernel as raw binary, ELF file or gzip member (RFC 1952). */
#include "kernel_payload.h"
#include <kit_tool.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "elf32.h"
#include "le32.h"

namespace {

/* gzip header flags (RFC 1952 2.3.1) read for the member's name. */
constexpr uint8_t FLG_FEXTRA = 0x04, FLG_FNAME = 0x08;

[[nodiscard]] bool is_gzip(const std::vector<uint8_t> &d) {
  return d.size() >= 2 && d[0] == 0x1F && (d[1] == 0x8B || d[1] == 0x9E);
}

/* The loadable segments as one binary from the lowest address: gaps and
   the zero-filled tails of all but the last segment are zeros in memory,
   so they are carried; the last segment's tail (.bss) is the kernel's to
   clear. */
[[nodiscard]] bool flatten_elf(const std::vector<uint8_t> &file, std::vector<uint8_t> *out, uint32_t *load,
                               uint32_t *entry, uint64_t *memory_end, std::string *error) {
  elf32::Image image;
  if (!elf32::parse_elf(file, &image, error)) return false;
  std::vector<elf32::Segment> segments;
  *memory_end = 0;
  for (elf32::Segment &s : image.segments) {
    *memory_end = std::max<uint64_t>(*memory_end, uint64_t{s.address} + s.data.size());
    if (s.file_size > 0) segments.push_back(std::move(s));
  }
  if (segments.empty()) {
    *error = "the ELF file has no loadable bytes";
    return false;
  }
  std::sort(segments.begin(), segments.end(),
            [](const elf32::Segment &a, const elf32::Segment &b) { return a.address < b.address; });
  const uint32_t low = segments.front().address;
  const elf32::Segment &last = segments.back();
  const uint64_t high = uint64_t{last.address} + last.file_size;
  out->assign(static_cast<size_t>(high - low), 0);
  uint64_t previous_end = low;
  for (size_t i = 0; i < segments.size(); i++) {
    const elf32::Segment &s = segments[i];
    if (s.address < previous_end) {
      *error = "the ELF file's loadable segments overlap";
      return false;
    }
    const size_t keep = i + 1 == segments.size() ? s.file_size : std::min<uint64_t>(s.data.size(), high - s.address);
    std::copy(s.data.begin(), s.data.begin() + static_cast<std::ptrdiff_t>(keep), out->begin() + (s.address - low));
    previous_end = uint64_t{s.address} + s.data.size();
  }
  *load = low;
  *entry = image.entry;
  return true;
}

/* gzip -9 -n of data, through a pipe from the gzip program. */
[[nodiscard]] bool gzip_compress(const std::vector<uint8_t> &data, std::vector<uint8_t> *out, std::string *error) {
  std::FILE *input = std::tmpfile();
  if (!input || std::fwrite(data.data(), 1, data.size(), input) != data.size() || std::fflush(input) != 0) {
    *error = std::string("cannot stage the kernel for gzip: ") + std::strerror(errno);
    if (input) std::fclose(input);
    return false;
  }
  std::rewind(input);
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) {
    *error = std::string("cannot run gzip: ") + std::strerror(errno);
    std::fclose(input);
    return false;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fileno(input), 0);
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    unsetenv("GZIP"); /* options from the environment would change the bytes */
    execlp("gzip", "gzip", "-9", "-n", "-c", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(pipe_fds[1]);
  std::fclose(input);
  if (pid < 0) {
    close(pipe_fds[0]);
    *error = std::string("cannot run gzip: ") + std::strerror(errno);
    return false;
  }
  out->clear();
  uint8_t chunk[1 << 16];
  ssize_t got;
  while ((got = read(pipe_fds[0], chunk, sizeof chunk)) > 0) out->insert(out->end(), chunk, chunk + got);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = WIFEXITED(status) && WEXITSTATUS(status) == 127 ? "cannot run gzip (is it installed?)"
                                                            : "gzip failed to compress the kernel";
    return false;
  }
  return true;
}

}  // namespace

std::string gzip_member_name(const uint8_t *member, size_t size) {
  if (size < 10 || !(member[3] & FLG_FNAME)) return "";
  size_t at = 10;
  if (member[3] & FLG_FEXTRA) {
    if (at + 2 > size) return "";
    at += 2 + (member[at] | size_t{member[at + 1]} << 8);
  }
  std::string name;
  while (at < size && member[at] != 0) name.push_back(static_cast<char>(member[at++]));
  return name;
}

bool kernel_read(const std::string &path, bool raw_form, const gz_scratch &scratch, kernel_payload *k,
                 std::string *error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = std::strerror(errno);
    return false;
  }
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.empty()) {
    *error = "empty kernel";
    return false;
  }
  if (file.size() > 0xFFFFFFF0u) {
    *error = "too large for the wrapper's 32-bit sizes";
    return false;
  }
  std::vector<uint8_t> raw; /* the kernel's bytes when they are compressed here */
  uint64_t memory_end = 0;  /* an ELF file's highest address in memory */
  const bool carried = is_gzip(file) && !raw_form;
  if (carried) {
    k->form = "gzip member";
    k->member = std::move(file);
  } else {
    if (elf32::has_magic(file.data(), file.size()) && !raw_form) {
      k->form = "ELF file";
      k->from_elf = true;
      if (!flatten_elf(file, &raw, &k->load, &k->entry, &memory_end, error)) return false;
    } else {
      k->form = "raw binary";
      raw = std::move(file);
    }
    if (!gzip_compress(raw, &k->member, error)) return false;
  }
  const gz_host_result r = gz_scratch_unpack(scratch, k->member.data(), static_cast<uint32_t>(k->member.size()));
  if (r.status != GZ_HOST_OK) {
    *error = "not a valid gzip member: " + gz_reason(r);
    return false;
  }
  const size_t rest = k->member.size() - r.in_size;
  if (rest > 0) {
    const bool zeros = std::all_of(k->member.begin() + r.in_size, k->member.end(), [](uint8_t b) { return b == 0; });
    if (!zeros) {
      *error = kit_bytes(rest) + (rest == 1 ? " follows" : " follow") +
               " the first gzip member (the wrapper unpacks one member)";
      return false;
    }
    k->member.resize(r.in_size); /* zero padding, as dd leaves it, is dropped */
  }
  if (!carried && (r.out_size != raw.size() || std::memcmp(scratch.dest, raw.data(), raw.size()) != 0)) {
    *error = "gzip's member does not unpack to the kernel";
    return false;
  }
  if (carried && elf32::has_magic(scratch.dest, r.out_size)) {
    *error = "the gzip member holds an ELF file: give the uncompressed ELF file (its segments are extracted)";
    return false;
  }
  k->size = r.out_size;
  k->memory_size = static_cast<uint32_t>(std::clamp<uint64_t>(memory_end - k->load, r.out_size, 0xFFFFFFFFu));
  k->crc = le32_get(k->member.data() + r.in_size - 8);
  return true;
}
