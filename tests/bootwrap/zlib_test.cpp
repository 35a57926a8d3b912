// The host build of the wrapper's decoder against zlib's inflate on members
// made by gzip -1..-9, pigz and libdeflate-gzip (and zlib itself for
// stored-only, fixed-only and extra/name/comment members), on text,
// compiled code and random data; and every truncation of such members.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "gz_craft.h"

using namespace gzt;

namespace {

Bytes read_file(const std::string &path, size_t limit = SIZE_MAX) {
  std::ifstream f(path, std::ios::binary);
  Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (b.size() > limit) b.resize(limit);
  return b;
}

void write_file(const std::string &path, const Bytes &b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

std::string temp_dir() {
  static std::string dir = [] {
    char t[] = "/tmp/bootwrap-zlib-XXXXXX";
    return std::string(mkdtemp(t));
  }();
  return dir;
}

// Runs "TOOL ARGS < in > out" and returns out.
Bytes compress_with(const std::string &command, const Bytes &input) {
  std::string in = temp_dir() + "/in", out = temp_dir() + "/out.gz";
  write_file(in, input);
  std::string line = command + " < " + in + " > " + out;
  if (std::system(line.c_str()) != 0) throw std::runtime_error("failed: " + line);
  return read_file(out);
}

// gzip -c FILE stores the file name (FNAME) in the header.
Bytes gzip_named(const Bytes &input) {
  std::string in = temp_dir() + "/vmlinux.bin", out = temp_dir() + "/named.gz";
  write_file(in, input);
  std::string line = "gzip -9 -c " + in + " > " + out;
  if (std::system(line.c_str()) != 0) throw std::runtime_error("failed: " + line);
  return read_file(out);
}

// zlib raw deflate wrapped in a gzip header of our own.
Bytes zlib_member(const Bytes &input, int level, int strategy, const Bytes &header = gzip_header()) {
  z_stream s{};
  deflateInit2(&s, level, Z_DEFLATED, -15, 9, strategy);
  Bytes raw(deflateBound(&s, uLong(input.size())) + 64);
  s.next_in = const_cast<Bytef *>(input.data());
  s.avail_in = uInt(input.size());
  s.next_out = raw.data();
  s.avail_out = uInt(raw.size());
  deflate(&s, Z_FINISH);
  raw.resize(s.total_out);
  deflateEnd(&s);
  return member(raw, input, header);
}

struct DataSet {
  std::string name;
  Bytes data;
};

const std::vector<DataSet> &data_sets() {
  static std::vector<DataSet> sets = [] {
    std::vector<DataSet> v;
    Bytes text;
    for (const char *f : {"/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/Apache-2.0",
                          "/usr/share/common-licenses/GPL-2", "/usr/share/common-licenses/LGPL-2.1"}) {
      Bytes b = read_file(f);
      text.insert(text.end(), b.begin(), b.end());
    }
    v.push_back({"text", text});
    Bytes code = read_file("/bin/bash", 600000);
    v.push_back({"code", code});
    std::mt19937 rng(42);
    Bytes random(150000);
    for (auto &b : random) b = uint8_t(rng());
    v.push_back({"random", random});
    v.push_back({"empty", {}});
    v.push_back({"exactly_32768", Bytes(text.begin(), text.begin() + 32768)});
    v.push_back({"exactly_65536_code", Bytes(code.begin(), code.begin() + 65536)});
    v.push_back({"short", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'h', 'e', 'l', 'l', 'o'}});
    v.push_back({"zeros_100k", Bytes(100000, 0)});
    return v;
  }();
  return sets;
}

void expect_same_as_zlib(const Bytes &gz, const Bytes &original, const std::string &what) {
  Bytes ref;
  ASSERT_TRUE(zlib_gunzip(gz, &ref)) << what << ": zlib rejects the member";
  ASSERT_EQ(ref, original) << what;
  Outcome o = unpack(gz, original.size() + 1, 1 << 20);
  ASSERT_EQ(o.r.status, GZ_HOST_OK) << what << ": " << o.message();
  EXPECT_TRUE(o.out == ref) << what << ": output differs from zlib's";
  EXPECT_EQ(o.r.heap_after, o.r.heap_before) << what;
}

TEST(AgainstZlib, GzipLevels) {
  for (const DataSet &d : data_sets())
    for (int level = 1; level <= 9; level++)
      expect_same_as_zlib(compress_with("gzip -n -" + std::to_string(level), d.data), d.data,
                          d.name + " gzip -" + std::to_string(level));
}

TEST(AgainstZlib, PigzAndLibdeflate) {
  for (const DataSet &d : data_sets()) {
    for (const char *cmd : {"pigz -c -1", "pigz -c -9", "pigz -c -11", "libdeflate-gzip -c -1",
                            "libdeflate-gzip -c -6", "libdeflate-gzip -c -12"})
      expect_same_as_zlib(compress_with(cmd, d.data), d.data, d.name + " " + cmd);
  }
}

TEST(AgainstZlib, StoredFixedAndHeaderFields) {
  const Bytes fields = gzip_header(0x1D, Bytes(300, 0x5A), "vmlinux", "built by the kit");
  for (const DataSet &d : data_sets()) {
    expect_same_as_zlib(zlib_member(d.data, 0, Z_DEFAULT_STRATEGY), d.data, d.name + " stored");
    expect_same_as_zlib(zlib_member(d.data, 9, Z_FIXED), d.data, d.name + " fixed");
    expect_same_as_zlib(zlib_member(d.data, 6, Z_HUFFMAN_ONLY), d.data, d.name + " huffman only");
    expect_same_as_zlib(zlib_member(d.data, 9, Z_RLE), d.data, d.name + " rle");
    expect_same_as_zlib(zlib_member(d.data, 9, Z_DEFAULT_STRATEGY, fields), d.data, d.name + " extra/name/comment");
    expect_same_as_zlib(gzip_named(d.data), d.data, d.name + " gzip with name");
  }
}

// A destination off the machine word's alignment takes the flush's
// word-by-word path instead of folding the window: the same output, and
// the same CRC (a wrong one halts).
TEST(AgainstZlib, UnalignedDestination) {
  const Bytes &text = data_sets()[0].data;
  ASSERT_GT(text.size(), 2u * 32768);
  const Bytes gz = compress_with("gzip -n -6", text);
  for (size_t offset : {1, 2, 3, 4, 5, 7}) {
    Bytes dest(text.size() + 8), heap(1 << 20);
    gz_host_result r = gz_host_unpack(dest.data() + offset, text.size() + 1, gz.data(), uint32_t(gz.size()),
                                      heap.data(), heap.size());
    ASSERT_EQ(r.status, GZ_HOST_OK) << "offset " << offset;
    EXPECT_TRUE(std::equal(text.begin(), text.end(), dest.begin() + offset)) << "offset " << offset;
  }
}

// Every prefix of a member whose data crosses a window flush runs out of
// input: the decoder's fast loop stops short of the prefix's end, reads
// nothing past it (the input ends at a guard page) and halts with the
// message, leaving only true output behind.
TEST(AgainstZlib, EveryTruncationRunsOutOfInput) {
  const Bytes &text = data_sets()[0].data, &code = data_sets()[1].data;
  for (const Bytes &original : {Bytes(text.begin(), text.begin() + 40000), Bytes(code.begin(), code.begin() + 40000)}) {
    const Bytes gz = compress_with("gzip -n -9", original);
    for (size_t n = 0; n < gz.size(); n++) {
      Outcome o = unpack(Bytes(gz.begin(), gz.begin() + long(n)), original.size() + 1);
      ASSERT_EQ(o.r.status, GZ_HOST_HALTED) << n << " of " << gz.size() << " bytes";
      ASSERT_EQ(o.message(), "ran out of input data\n") << n << " of " << gz.size() << " bytes";
      ASSERT_TRUE(std::equal(o.out.begin(), o.out.end(), original.begin())) << n;
    }
  }
}

}  // namespace
