/* gunzip: unpacks gzip data with the wrapper's own decoder, every member in
   turn as gzip does, so that a kernel can be checked before it goes into an
   image. Options and messages follow gzip's; the output is streamed through
   the decoder's window, so memory stays bounded whatever the output's size,
   and an output file appears only when it is complete. */
#include <kit_tool.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gz_scratch.h"
#include "output_file.h"
#include "read_file.h"

namespace {

const char *prog = "gunzip";

void usage(std::FILE *to) {
  std::fprintf(to,
               "usage: %s [-cfklntv] [FILE.gz...]\n"
               "       %s [-fv] IN.gz OUT\n"
               "Unpacks each FILE.gz with the boot wrapper's own gzip decoder: every member in\n"
               "turn, each checked by CRC-32 and length as the wrapper checks its kernel.\n"
               "The output of FILE.gz is FILE (suffixes .gz, -gz, .z, -z, _z; .tgz gives .tar);\n"
               "no FILE, or -, reads standard input and writes standard output. Two names of\n"
               "which the second has no such suffix are IN and OUT.\n"
               "  -c, --stdout      write to standard output\n"
               "  -f, --force       overwrite existing outputs; read inputs that are not regular\n"
               "                    files\n"
               "  -k, --keep        keep the input (always: this tool removes no input)\n"
               "  -l, --list        list compressed size, unpacked size (from the trailer),\n"
               "                    ratio and output name\n"
               "  -t, --test        check every member, write nothing\n"
               "  -v, --verbose     name each file and its ratio, or OK for -t\n"
               "  -d, --decompress  accepted, as gzip's users type it\n"
               "  -h, --help        this text;  --version  the kit's version\n"
               "An output appears only when complete; on damaged input nothing is written,\n"
               "except with -c, where the bytes decoded before the damage are written.\n"
               "The boot wrapper itself unpacks one member only.\n"
               "Exit status: 0 unpacked; 1 an input is damaged or cannot be read, or an\n"
               "output cannot be written; 2 a usage error, or a warning (bytes after the last\n"
               "member, which are ignored; an existing output not overwritten without -f).\n",
               prog, prog);
}

struct options {
  bool to_stdout = false, force = false, list = false, test = false, verbose = false;
};

/* gzip's suffixes and what they become. */
struct suffix_rule {
  const char *suffix;
  const char *replacement;
};
constexpr suffix_rule SUFFIXES[] = {{".gz", ""}, {"-gz", ""}, {".z", ""}, {"-z", ""}, {"_z", ""}, {".tgz", ".tar"}};

/* FILE's output name, or empty when it has none of the suffixes. */
[[nodiscard]] std::string output_name(const std::string &file) {
  for (const suffix_rule &rule : SUFFIXES) {
    const size_t n = std::strlen(rule.suffix);
    const size_t slash = file.rfind('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    if (file.size() > base + n && file.compare(file.size() - n, n, rule.suffix) == 0)
      return file.substr(0, file.size() - n) + rule.replacement;
  }
  return "";
}

/* The compressed bytes of one input: a read-only mapping of a regular
   file, whose pages the decoder gives back as it goes, or standard input
   (or a non-regular file under -f) read whole. */
struct input_data {
  const unsigned char *bytes = nullptr;
  size_t size = 0;
  void *mapping = nullptr;
  size_t mapping_size = 0;
  std::vector<uint8_t> held;
};

void input_release(input_data *in) {
  if (in->mapping) munmap(in->mapping, in->mapping_size);
  *in = input_data{};
}

/* The decoder takes one member's bytes with a 32-bit length. */
constexpr size_t INPUT_LIMIT = 0xFFFFFFFFu;

[[nodiscard]] bool input_open(const std::string &path, bool force, input_data *in, std::string *reason) {
  if (path != "-") {
    struct stat st;
    const int fd = open_input(path, force, &st, reason);
    if (fd < 0) {
      if (*reason == INPUT_NOT_REGULAR) *reason += " (-f reads it)";
      return false;
    }
    if (S_ISREG(st.st_mode)) {
      if (static_cast<uint64_t>(st.st_size) > INPUT_LIMIT) {
        close(fd);
        *reason = "too large (more than 4 GiB of gzip data)";
        return false;
      }
      in->size = static_cast<size_t>(st.st_size);
      /* One byte past the data, readable, for an empty file; its length
         passed to the decoder stays 0. */
      in->mapping_size = in->size + 1;
      in->mapping = mmap(nullptr, in->mapping_size, PROT_READ, MAP_PRIVATE, fd, 0);
      close(fd);
      if (in->mapping == MAP_FAILED) {
        in->mapping = nullptr;
        *reason = std::strerror(errno);
        return false;
      }
      in->bytes = static_cast<const unsigned char *>(in->mapping);
      return true;
    }
    /* Opened again below, this time waiting for a FIFO's writer. */
    close(fd);
  }
  /* Standard input, or a FIFO or device under -f: read whole. */
  std::FILE *f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (!f) {
    *reason = std::strerror(errno);
    return false;
  }
  const bool ok = read_stream(f, &in->held);
  if (f != stdin) std::fclose(f);
  if (!ok) {
    *reason = "read error";
    return false;
  }
  if (in->held.size() > INPUT_LIMIT) {
    *reason = "too large (more than 4 GiB of gzip data)";
    return false;
  }
  in->size = in->held.size();
  in->held.push_back(0);
  in->bytes = in->held.data();
  return true;
}

/* Where the unpacked bytes go: an output file, or nowhere for -t. */
struct sink_state {
  output_file *out = nullptr; /* null: count only */
  uint64_t written = 0;
  std::string reason;     /* why a write failed */
};

bool sink_write(void *arg, const uint8_t *data, size_t size) {
  sink_state *s = static_cast<sink_state *>(arg);
  s->written += size;
  return !s->out || output_write(s->out, data, size, &s->reason);
}

/* gzip's ratio: the share of the unpacked size saved. */
[[nodiscard]] double ratio(uint64_t packed, uint64_t unpacked) {
  return unpacked == 0 ? 0.0 : 100.0 * (static_cast<double>(unpacked) - static_cast<double>(packed)) /
                                   static_cast<double>(unpacked);
}

struct list_totals {
  uint64_t packed = 0, unpacked = 0;
  int files = 0;
};

/* -l: sizes from the file and from the last member's trailer, as gzip
   lists them, without unpacking. */
int list_file(const std::string &path, const std::string &name, const options &o, list_totals *totals) {
  input_data in;
  std::string reason;
  if (!input_open(path, o.force, &in, &reason)) return kit_fail(prog, name, reason);
  int status = 0;
  if (in.size < 18 || !gz_starts_member(in.bytes, in.size)) {
    status = kit_fail(prog, name, "not in gzip format");
  } else {
    const unsigned char *t = in.bytes + in.size - 4;
    const uint64_t unpacked = uint32_t{t[0]} | uint32_t{t[1]} << 8 | uint32_t{t[2]} << 16 | uint32_t{t[3]} << 24;
    if (totals->files == 0) std::printf("%19s %19s %6s %s\n", "compressed", "uncompressed", "ratio", "uncompressed_name");
    const std::string out = path == "-" ? "stdout" : (output_name(path).empty() ? path : output_name(path));
    std::printf("%19llu %19llu %5.1f%% %s\n", static_cast<unsigned long long>(in.size),
                static_cast<unsigned long long>(unpacked), ratio(in.size, unpacked), out.c_str());
    totals->packed += in.size;
    totals->unpacked += unpacked;
    totals->files++;
  }
  input_release(&in);
  return status;
}

/* Unpacks one input to out_path ("-": standard output; empty: -t). */
int unpack_file(const std::string &in_path, const std::string &out_path, const options &o, const gz_scratch &scratch) {
  const std::string in_name = in_path == "-" ? "stdin" : in_path;
  if (!out_path.empty() && out_path != "-" && !o.force && output_would_replace(out_path)) {
    std::fprintf(stderr, "%s: %s already exists; not overwritten\n", prog, out_path.c_str());
    return 2;
  }
  input_data in;
  std::string reason;
  if (!input_open(in_path, o.force, &in, &reason)) return kit_fail(prog, in_name, reason);

  output_file out;
  bool opened = false;
  sink_state sink;
  int status = 0;
  size_t pos = 0;
  if (!out_path.empty()) {
    if (!output_open(&out, out_path, &reason)) {
      input_release(&in);
      return kit_fail(prog, output_display_name(out_path), reason);
    }
    opened = true;
    sink.out = &out;
  }
  do {
    const gz_host_result r = gz_scratch_unpack_to(scratch, in.bytes + pos, static_cast<uint32_t>(in.size - pos),
                                                  sink_write, &sink, in.mapping != nullptr);
    if (r.status == GZ_HOST_SINK_FAILED) {
      status = kit_fail(prog, output_display_name(out_path), sink.reason);
      break;
    }
    if (r.status != GZ_HOST_OK) {
      status = kit_fail(prog, in_name, gz_reason(r));
      break;
    }
    pos += r.in_size;
  } while (pos < in.size && gz_starts_member(in.bytes + pos, in.size - pos));

  if (status == 0 && pos < in.size) {
    std::fprintf(stderr, "%s: %s: %s after the last member ignored\n", prog, in_name.c_str(),
                 kit_bytes(in.size - pos).c_str());
    status = 2;
  }
  if (opened) {
    /* Standard output keeps what was decoded before damage, as gzip -c
       does; a file appears only when complete. */
    if (status == 1 && !out.in_place) {
      output_abandon(&out);
    } else if (!output_commit(&out, &reason) && status != 1) {
      status = kit_fail(prog, output_display_name(out_path), reason);
    }
  }
  if (o.verbose && status != 1) {
    if (out_path.empty())
      std::fprintf(stderr, "%s:\t OK\n", in_name.c_str());
    else if (out_path == "-")
      std::fprintf(stderr, "%s:\t%5.1f%%\n", in_name.c_str(), ratio(in.size, sink.written));
    else
      std::fprintf(stderr, "%s:\t%5.1f%% -- created %s\n", in_name.c_str(), ratio(in.size, sink.written),
                   out_path.c_str());
  }
  input_release(&in);
  return status;
}

/* The worse of two exit statuses: an error (1) over a warning (2). */
[[nodiscard]] int worse(int a, int b) {
  if (a == 1 || b == 1) return 1;
  return a ? a : b;
}

}  // namespace

int main(int argc, char **argv) {
  prog = kit_program_name(argv[0]);
  options o;
  std::vector<std::string> files;
  bool options_done = false;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (options_done || a == "-" || a.empty() || a[0] != '-') {
      files.push_back(a);
    } else if (a == "--") {
      options_done = true;
    } else if (kit_info_option(a, prog, usage)) {
      return 0;
    } else if (a.compare(0, 2, "--") == 0) {
      if (a == "--stdout" || a == "--to-stdout") o.to_stdout = true;
      else if (a == "--force") o.force = true;
      else if (a == "--keep" || a == "--decompress" || a == "--uncompress") continue;
      else if (a == "--list") o.list = true;
      else if (a == "--test") o.test = true;
      else if (a == "--verbose") o.verbose = true;
      else kit_usage_error(prog, "unknown option " + a);
    } else {
      /* Grouped short options, as -cf. */
      for (size_t j = 1; j < a.size(); j++) {
        switch (a[j]) {
          case 'c': o.to_stdout = true; break;
          case 'f': o.force = true; break;
          case 'k': case 'd': break;
          case 'l': o.list = true; break;
          case 't': o.test = true; break;
          case 'v': o.verbose = true; break;
          default: kit_usage_error(prog, std::string("unknown option -") + a[j]);
        }
      }
    }
  }
  if (o.to_stdout && o.test) kit_usage_error(prog, "-c and -t exclude each other");
  if (files.empty()) files.push_back("-");

  int status = 0;
  if (o.list) {
    list_totals totals;
    for (const std::string &f : files) status = worse(status, list_file(f, f == "-" ? "stdin" : f, o, &totals));
    if (totals.files > 1)
      std::printf("%19llu %19llu %5.1f%% (totals)\n", static_cast<unsigned long long>(totals.packed),
                  static_cast<unsigned long long>(totals.unpacked), ratio(totals.packed, totals.unpacked));
    return status;
  }

  /* IN OUT: two names of which the second has no gzip suffix ("-" for
     standard input or output). */
  std::vector<std::pair<std::string, std::string>> jobs;
  if (files.size() == 2 && !o.to_stdout && !o.test && output_name(files[1]).empty()) {
    jobs.emplace_back(files[0], files[1]);
  } else {
    for (const std::string &f : files) {
      std::string out;
      if (o.test) {
        out = "";
      } else if (o.to_stdout || f == "-") {
        out = "-";
      } else {
        out = output_name(f);
        if (out.empty()) {
          std::fprintf(stderr, "%s: %s: unknown suffix -- ignored\n", prog, f.c_str());
          status = worse(status, 2);
          continue;
        }
      }
      jobs.emplace_back(f, out);
    }
  }
  if (jobs.empty()) return status;

  gz_scratch scratch;
  if (!gz_scratch_reserve(&scratch)) return kit_fail(prog, jobs[0].first, "cannot reserve memory for unpacking");
  for (const auto &job : jobs) status = worse(status, unpack_file(job.first, job.second, o, scratch));
  return status;
}
