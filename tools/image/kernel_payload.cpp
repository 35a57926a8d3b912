/* Reading a kernel as raw binary, ELF file, gzip member (RFC 1952) or
   legacy uImage, and refusing the forms the wrapper cannot unpack. */
#include "kernel_payload.h"
#include <kit_tool.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "le32.h"
#include "read_file.h"
#include "uimage.h"
#include "wrapper_image.h"

namespace {

/* gzip header flags (RFC 1952 2.3.1) read for the member's name. */
constexpr uint8_t FLG_FEXTRA = 0x04, FLG_FNAME = 0x08;

/* The loadable segments as one binary from the lowest address: gaps and
   the zero-filled tails of all but the last segment are zeros in memory,
   so they are carried; the last segment's tail (.bss) is the kernel's to
   clear, and is counted in k->memory_size. Every segment is checked
   against the board's RAM before it is allocated, and their span before
   the binary is. */
[[nodiscard]] bool flatten_elf(const std::vector<uint8_t> &file, uint64_t ram_end, std::vector<uint8_t> *out,
                               kernel_payload *k, std::string *error) {
  elf32::Image image;
  if (!elf32::parse_elf(file, &image, error, ram_fits(ram_end))) return false;
  std::vector<elf32::Segment> segments;
  uint64_t memory_end = 0;
  for (elf32::Segment &s : image.segments) {
    memory_end = std::max<uint64_t>(memory_end, uint64_t{s.address} + s.data.size());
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
  /* Each segment fits, but the cached and uncached windows alias: the
     span may still not. */
  if (memory_end - low > ram_end) {
    char text[128];
    std::snprintf(text, sizeof text, "the ELF file's segments span 0x%08X-0x%08llX, more than the board's RAM",
                  static_cast<unsigned>(low), static_cast<unsigned long long>(memory_end));
    *error = text;
    return false;
  }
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
  k->load = low;
  k->entry = image.entry;
  k->memory_size = static_cast<uint32_t>(memory_end - low);
  return true;
}

/* Compressed formats the wrapper cannot unpack, by their first bytes
   (each format's magic number): what the refusal calls them, or nullptr. */
[[nodiscard]] const char *foreign_compression(const std::vector<uint8_t> &f) {
  auto starts = [&f](std::initializer_list<uint8_t> magic, size_t at = 0) {
    return f.size() >= at + magic.size() && std::equal(magic.begin(), magic.end(), f.begin() + at);
  };
  if (starts({0xFD, '7', 'z', 'X', 'Z', 0x00})) return "xz-compressed data";
  if (starts({0x28, 0xB5, 0x2F, 0xFD})) return "zstd-compressed data";
  if (starts({0x04, 0x22, 0x4D, 0x18}) || starts({0x02, 0x21, 0x4C, 0x18})) return "lz4-compressed data";
  if (starts({0x89, 'L', 'Z', 'O', 0x00, 0x0D, 0x0A, 0x1A, 0x0A})) return "lzop-compressed data";
  /* bzip2: "BZh", the block size digit, then a block's or the stream
     end's 48-bit magic. */
  if (starts({'B', 'Z', 'h'}) && f.size() > 3 && f[3] >= '1' && f[3] <= '9' &&
      (starts({0x31, 0x41, 0x59, 0x26, 0x53, 0x59}, 4) || starts({0x17, 0x72, 0x45, 0x38, 0x50, 0x90}, 4)))
    return "bzip2-compressed data";
  /* lzma (the .lzma format of LZMA Utils and xz --format=lzma): the usual
     properties byte, a dictionary size of 2^n or 3 * 2^n bytes from 4 KiB,
     and an unpacked size that is unknown (all ones) or below 256 GiB. */
  if (f.size() >= 13 && f[0] == 0x5D) {
    const uint32_t dict = le32_get(f.data() + 1);
    const uint32_t base = dict % 3 == 0 ? dict / 3 : dict;
    const bool dict_ok = dict >= 4096 && (base & (base - 1)) == 0;
    const bool unknown = std::all_of(f.begin() + 5, f.begin() + 13, [](uint8_t b) { return b == 0xFF; });
    if (dict_ok && (unknown || (f[10] == 0 && f[11] == 0 && f[12] == 0 && f[9] < 0x40))) return "lzma-compressed data";
  }
  return nullptr;
}

/* Text: no control characters but white space in the first 4 KiB
   (machine code has zero bytes; UTF-8 text may have bytes above 0x7F). */
[[nodiscard]] bool looks_like_text(const std::vector<uint8_t> &f) {
  const size_t n = std::min<size_t>(f.size(), 4096);
  return std::all_of(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(n), [](uint8_t c) {
    return c >= 0x20 ? c != 0x7F : c == '\t' || c == '\n' || c == '\r' || c == '\f';
  });
}

/* How a refusal of a form the wrapper cannot take ends. */
constexpr const char *RAW_HINT = " (--raw carries the file as a raw binary)";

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

gz_host_result member_unpack(const gz_scratch &scratch, uint64_t ram_end, const uint8_t *member, uint32_t size) {
  gz_scratch bounded = scratch;
  bounded.dest_capacity = static_cast<size_t>(std::min<uint64_t>(scratch.dest_capacity, ram_end));
  return gz_scratch_unpack(bounded, member, size);
}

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

bool kernel_unwrap(std::vector<uint8_t> file, bool raw_form, uint64_t ram_end, kernel_payload *k,
                   std::vector<uint8_t> *raw, std::string *error) {
  *k = kernel_payload{};
  raw->clear();
  if (file.empty()) {
    *error = "empty kernel";
    return false;
  }
  const char *compression = raw_form ? nullptr : foreign_compression(file);
  if (raw_form) {
    k->form = "raw binary";
    *raw = std::move(file);
  } else if (uimage_has_magic(file)) {
    uimage u;
    if (!uimage_parse(file, &u, error)) return false;
    k->form = "legacy uImage";
    k->from_file = true;
    k->load = u.load;
    k->entry = u.entry;
    const auto data = file.begin() + static_cast<std::ptrdiff_t>(u.data_offset);
    std::vector<uint8_t> &to = u.compression == UIMAGE_COMP_GZIP ? k->member : *raw;
    to.assign(data, data + static_cast<std::ptrdiff_t>(u.data_size));
  } else if (gz_starts_member(file.data(), file.size())) {
    k->form = "gzip member";
    k->member = std::move(file);
  } else if (elf32::has_magic(file.data(), file.size())) {
    k->form = "ELF file";
    k->from_file = true;
    if (!flatten_elf(file, ram_end, raw, k, error)) return false;
  } else if (compression) {
    *error = std::string(compression) + ": the wrapper unpacks gzip only" + RAW_HINT;
    return false;
  } else if (looks_like_text(file)) {
    *error = std::string("a text file, not a kernel") + RAW_HINT;
    return false;
  } else {
    k->form = "raw binary";
    *raw = std::move(file);
  }
  /* The kernel and its member both go into RAM. */
  const size_t bytes = std::max(raw->size(), k->member.size());
  if (bytes > ram_end) {
    *error = "the kernel's " + kit_bytes(bytes) + " are more than the board's RAM";
    return false;
  }
  k->size = static_cast<uint32_t>(raw->size());
  k->memory_size = std::max(k->memory_size, k->size);
  return true;
}

bool kernel_check_member(const gz_scratch &scratch, uint64_t ram_end, const std::vector<uint8_t> &raw,
                         kernel_payload *k, std::string *error) {
  const bool carried = raw.empty();
  const gz_host_result r = member_unpack(scratch, ram_end, k->member.data(), static_cast<uint32_t>(k->member.size()));
  if (r.status == GZ_HOST_DEST_FULL) {
    *error = "the gzip member unpacks to more than the board's " + kit_bytes(ram_end) + " of RAM";
    return false;
  }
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
  k->memory_size = std::max(k->memory_size, k->size);
  k->crc = le32_get(k->member.data() + r.in_size - 8);
  return true;
}

bool kernel_read(const std::string &path, bool raw_form, uint64_t ram_end, const gz_scratch &scratch,
                 kernel_payload *k, std::string *error) {
  std::vector<uint8_t> file, raw;
  if (!read_input(path, KERNEL_FILE_MAX, &file, error)) return false;
  if (!kernel_unwrap(std::move(file), raw_form, ram_end, k, &raw, error)) return false;
  if (k->member.empty() && !gzip_compress(raw, &k->member, error)) return false;
  return kernel_check_member(scratch, ram_end, raw, k, error);
}
