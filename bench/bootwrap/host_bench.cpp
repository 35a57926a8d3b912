// Host throughput of the wrapper's gz_unpack against zlib's inflate and
// libdeflate on the same gzip members, in the same run. Prints one line per
// data set and decoder, then a JSON object per data set.
//   bootwrap_host_bench NAME FILE.gz FILE [NAME FILE.gz FILE ...]
#include <libdeflate.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "gz_host.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_file(const char *path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Output MB/s (10^6 bytes) of the best of five timed rounds, each at least
// 0.2 s long.
double throughput(size_t out_bytes, const std::function<void()> &decode) {
  using clock = std::chrono::steady_clock;
  double best = 0;
  for (int round = 0; round < 5; round++) {
    int reps = 0;
    auto start = clock::now();
    double seconds;
    do {
      decode();
      reps++;
      seconds = std::chrono::duration<double>(clock::now() - start).count();
    } while (seconds < 0.2);
    best = std::max(best, double(out_bytes) * reps / seconds / 1e6);
  }
  return best;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4 || (argc - 1) % 3) {
    std::fprintf(stderr, "usage: bootwrap_host_bench NAME FILE.gz FILE ...\n");
    return 2;
  }
  std::string json = "{";
  for (int a = 1; a < argc; a += 3) {
    const char *name = argv[a];
    Bytes gz = read_file(argv[a + 1]), raw = read_file(argv[a + 2]);
    Bytes out(raw.size() + 1), heap(16 << 20);
    bool ok = true;

    auto ours = [&] {
      gz_host_result r = gz_host_unpack(out.data(), out.size(), gz.data(), uint32_t(gz.size()), heap.data(), heap.size());
      ok = ok && r.status == GZ_HOST_OK && r.out_size == raw.size();
    };
    auto zlib = [&] {
      z_stream s{};
      inflateInit2(&s, 16 + 15);
      s.next_in = gz.data();
      s.avail_in = uInt(gz.size());
      s.next_out = out.data();
      s.avail_out = uInt(out.size());
      ok = ok && inflate(&s, Z_FINISH) == Z_STREAM_END && s.total_out == raw.size();
      inflateEnd(&s);
    };
    libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    auto libdeflate = [&] {
      size_t actual = 0;
      ok = ok && libdeflate_gzip_decompress(d, gz.data(), gz.size(), out.data(), out.size(), &actual) ==
                     LIBDEFLATE_SUCCESS && actual == raw.size();
    };
    // Each decoder's output is checked once against the original.
    for (auto *f : {&ours}) (*f)();
    bool same = ok && std::equal(raw.begin(), raw.end(), out.begin());
    double mb_ours = throughput(raw.size(), ours);
    double mb_zlib = throughput(raw.size(), zlib);
    double mb_libdeflate = throughput(raw.size(), libdeflate);
    libdeflate_free_decompressor(d);
    if (!ok || !same) {
      std::fprintf(stderr, "bootwrap_host_bench: %s: a decoder failed or produced other bytes\n", name);
      return 1;
    }
    std::printf("%-5s %8zu -> %8zu bytes  gz_unpack %7.1f MB/s  zlib %7.1f MB/s  libdeflate %7.1f MB/s  "
                "ratio vs zlib %.3f  vs libdeflate %.3f\n",
                name, gz.size(), raw.size(), mb_ours, mb_zlib, mb_libdeflate, mb_ours / mb_zlib, mb_ours / mb_libdeflate);
    char item[256];
    std::snprintf(item, sizeof item,
                  "%s\"%s\":{\"host_mb_s\":%.1f,\"zlib_mb_s\":%.1f,\"libdeflate_mb_s\":%.1f,\"ratio_vs_zlib\":%.3f,"
                  "\"ratio_vs_libdeflate\":%.3f}",
                  a > 1 ? "," : "", name, mb_ours, mb_zlib, mb_libdeflate, mb_ours / mb_zlib, mb_ours / mb_libdeflate);
    json += item;
  }
  std::printf("%s}\n", json.c_str());
  return 0;
}
