/* gunzip: unpacks gzip data with the wrapper's own decoder, every member in
   turn as gzip does, so that a kernel can be checked before it goes into an
   image. Messages name the tool and the file, as gzip's do. */
#include <kit_tool.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gz_scratch.h"
#include "read_file.h"

namespace {

const char *prog = "gunzip";

void usage(std::FILE *to) {
  std::fprintf(to,
               "usage: %s [-c | -t] IN.gz [OUT]\n"
               "Unpacks IN.gz with the boot wrapper's own gzip decoder: every member in turn,\n"
               "each checked by CRC-32 and length as the wrapper checks its kernel.\n"
               "  IN.gz        the input; - reads standard input\n"
               "  OUT          the output; - writes standard output\n"
               "               (default: IN.gz without its .gz suffix; standard output for -)\n"
               "  -c           write to standard output\n"
               "  -t           test only: check every member, write nothing\n"
               "  -h, --help   this text;  --version  the kit's version\n"
               "The input is kept. The boot wrapper itself unpacks one member only.\n"
               "Exit status: 0 unpacked; 1 the input is damaged or cannot be read, or the\n"
               "output cannot be written; 2 a usage error, or a warning (bytes after the last\n"
               "member, which are ignored).\n",
               prog);
}

[[nodiscard]] bool starts_member(const unsigned char *p, size_t left) {
  return left >= 2 && p[0] == 0x1F && (p[1] == 0x8B || p[1] == 0x9E);
}

}  // namespace

int main(int argc, char **argv) {
  prog = kit_program_name(argv[0]);
  bool to_stdout = false, test_only = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (kit_info_option(a, prog, usage)) {
      return 0;
    } else if (a == "-c") {
      to_stdout = true;
    } else if (a == "-t") {
      test_only = true;
    } else if (a.size() > 1 && a[0] == '-') {
      kit_usage_error(prog, "unknown option " + a);
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) kit_usage_error(prog, "no input file");
  if (files.size() > 2 || ((to_stdout || test_only) && files.size() > 1)) kit_usage_error(prog, "too many files");
  if (to_stdout && test_only) kit_usage_error(prog, "-c and -t exclude each other");

  const std::string in_path = files[0];
  const bool from_stdin = in_path == "-";
  const std::string in_name = from_stdin ? "stdin" : in_path;
  std::string out_path = files.size() > 1 ? files[1] : "";
  if (!test_only && out_path.empty()) {
    if (to_stdout || from_stdin) {
      out_path = "-";
    } else if (in_path.size() > 3 && in_path.compare(in_path.size() - 3, 3, ".gz") == 0) {
      out_path = in_path.substr(0, in_path.size() - 3);
    } else {
      std::fprintf(stderr, "%s: %s: unknown suffix (give OUT or -c)\n", prog, in_name.c_str());
      return 2;
    }
  }

  std::vector<unsigned char> src;
  std::FILE *in = from_stdin ? stdin : std::fopen(in_path.c_str(), "rb");
  if (!in) return kit_fail(prog, in_name, std::strerror(errno));
  const bool read_ok = read_stream(in, &src);
  if (!from_stdin) std::fclose(in);
  if (!read_ok) return kit_fail(prog, in_name, "read error");
  if (src.size() > 0xFFFFFFFFu) return kit_fail(prog, in_name, "too large for a 32-bit source length");
  const size_t size = src.size();
  /* One spare byte for an empty input; the length passed stays 0. */
  src.resize(size + 1);

  gz_scratch scratch;
  if (!gz_scratch_reserve(&scratch)) return kit_fail(prog, in_name, "cannot reserve memory for unpacking");

  std::FILE *out = nullptr;
  const bool out_is_stdout = out_path == "-";
  bool created = false;
  int status = 0;
  size_t pos = 0;
  do {
    const gz_host_result r =
        gz_scratch_unpack(scratch, src.data() + pos, static_cast<uint32_t>(size - pos));
    if (r.status != GZ_HOST_OK) {
      status = kit_fail(prog, in_name, gz_reason(r));
      break;
    }
    if (!test_only) {
      if (!out) {
        out = out_is_stdout ? stdout : std::fopen(out_path.c_str(), "wb");
        created = out && !out_is_stdout;
      }
      if (!out || std::fwrite(scratch.dest, 1, r.out_size, out) != r.out_size) {
        status = kit_fail(prog, out_is_stdout ? "stdout" : out_path, std::strerror(errno));
        break;
      }
    }
    pos += r.in_size;
  } while (pos < size && starts_member(src.data() + pos, size - pos));

  if (status == 0 && pos < size) {
    std::fprintf(stderr, "%s: %s: %zu bytes after the last member ignored\n", prog, in_name.c_str(), size - pos);
    status = 2;
  }
  if (out && (out_is_stdout ? std::fflush(out) : std::fclose(out)) != 0 && status != 1)
    status = kit_fail(prog, out_is_stdout ? "stdout" : out_path, std::strerror(errno));
  /* A damaged input leaves no partial file behind. */
  if (status == 1 && created) std::remove(out_path.c_str());
  return status;
}
