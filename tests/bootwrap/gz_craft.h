// Helpers for building gzip members bit by bit and running them through the
// host build of the wrapper's decoder with guard pages around the input.
#pragma once

#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "gz_host.h"

namespace gzt {

using Bytes = std::vector<uint8_t>;

// DEFLATE bit writer (RFC 1951 3.1.1): fields LSB first, Huffman codes MSB
// first.
struct BitWriter {
  Bytes out;
  uint64_t acc = 0;
  int count = 0;
  void put(uint32_t value, int bits) {
    for (int i = 0; i < bits; i++) {
      acc |= uint64_t((value >> i) & 1) << count;
      if (++count == 8) flush_byte();
    }
  }
  void put_code(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; i--) put((code >> i) & 1, 1);
  }
  void align() {
    if (count) flush_byte();
  }
  void byte(uint8_t b) { put(b, 8); }
  void flush_byte() {
    out.push_back(uint8_t(acc));
    acc = 0;
    count = 0;
  }
  Bytes bytes() {
    align();
    return out;
  }
};

// Canonical codes of RFC 1951 3.2.2 for a list of code lengths.
inline std::vector<uint32_t> canonical(const std::vector<int> &lengths) {
  int bl_count[17] = {0};
  for (int l : lengths) bl_count[l]++;
  bl_count[0] = 0;
  uint32_t next[17] = {0}, code = 0;
  for (int bits = 1; bits <= 16; bits++) {
    code = (code + bl_count[bits - 1]) << 1;
    next[bits] = code;
  }
  std::vector<uint32_t> codes(lengths.size());
  for (size_t i = 0; i < lengths.size(); i++)
    if (lengths[i]) codes[i] = next[lengths[i]]++;
  return codes;
}

// Lengths of a complete prefix code over the given symbols (one symbol: a
// single one-bit code), zero elsewhere.
inline std::vector<int> complete_lengths(const std::vector<int> &symbols, size_t n) {
  std::vector<int> lengths(n, 0);
  size_t m = symbols.size();
  if (m == 1) {
    lengths[symbols[0]] = 1;
    return lengths;
  }
  int k = 0;
  while ((size_t(1) << k) < m) k++;
  size_t shorter = (size_t(1) << k) - m;  // codes of length k - 1
  for (size_t i = 0; i < m; i++) lengths[symbols[i]] = i < shorter ? k - 1 : k;
  return lengths;
}

struct Code {
  std::vector<int> lengths;
  std::vector<uint32_t> codes;
  explicit Code(std::vector<int> l) : lengths(std::move(l)), codes(canonical(lengths)) {}
  void put(BitWriter &w, int symbol) const {
    if (!lengths.at(symbol)) throw std::logic_error("symbol without code");
    w.put_code(codes[symbol], lengths[symbol]);
  }
};

inline const int kClenOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A complete code-length code over all 19 symbols: 0-12 four bits, 13-18
// five bits.
inline std::vector<int> full_clen_lengths() {
  std::vector<int> l(19, 4);
  for (int s = 13; s < 19; s++) l[s] = 5;
  return l;
}

struct ClenSymbol {
  int symbol;       // 0-18
  uint32_t extra;   // repeat bits of 16-18
};

// Dynamic block header: HLIT, HDIST, HCLEN, the code-length code's lengths
// (all 19 unless hclen_count is smaller) and the code-length sequence.
inline void put_dynamic_header(BitWriter &w, int nl, int nd, const std::vector<int> &clen,
                               const std::vector<ClenSymbol> &sequence, int hclen_count = 19) {
  w.put(nl - 257, 5);
  w.put(nd - 1, 5);
  w.put(hclen_count - 4, 4);
  for (int i = 0; i < hclen_count; i++) w.put(clen[kClenOrder[i]], 3);
  Code c(clen);
  for (const ClenSymbol &s : sequence) {
    c.put(w, s.symbol);
    if (s.symbol == 16) w.put(s.extra, 2);
    if (s.symbol == 17) w.put(s.extra, 3);
    if (s.symbol == 18) w.put(s.extra, 7);
  }
}

// The code-length sequence that lists every length as itself.
inline std::vector<ClenSymbol> plain_sequence(const std::vector<int> &lit, const std::vector<int> &dist) {
  std::vector<ClenSymbol> seq;
  for (int l : lit) seq.push_back({l, 0});
  for (int l : dist) seq.push_back({l, 0});
  return seq;
}

inline std::vector<int> fixed_lit_lengths() {
  std::vector<int> l(288);
  for (int s = 0; s < 288; s++) l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  return l;
}

// Length symbol, extra-bit count and extra value for a match length.
struct LengthCode {
  int symbol, bits;
  uint32_t extra;
};
inline LengthCode length_code(int len) {
  static const int base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                               31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static const int extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  for (int i = 28; i >= 0; i--)
    if (len >= base[i]) return {257 + i, extra[i], uint32_t(len - base[i])};
  throw std::logic_error("bad length");
}
inline LengthCode dist_code(int dist) {
  static const int base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                               193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  static const int extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
  for (int i = 29; i >= 0; i--)
    if (dist >= base[i]) return {i, extra[i], uint32_t(dist - base[i])};
  throw std::logic_error("bad distance");
}

inline void put_match(BitWriter &w, const Code &lit, const Code &dist, int len, int d) {
  LengthCode lc = length_code(len);
  lit.put(w, lc.symbol);
  w.put(lc.extra, lc.bits);
  LengthCode dc = dist_code(d);
  dist.put(w, dc.symbol);
  w.put(dc.extra, dc.bits);
}

inline uint32_t crc_of(const Bytes &data) {
  return uint32_t(crc32(0, data.data(), uInt(data.size())));
}

inline void put32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}

// A gzip header with the given FLG and optional fields.
inline Bytes gzip_header(uint8_t flg = 0, const Bytes &extra = {}, const std::string &name = "",
                         const std::string &comment = "", uint8_t id2 = 0x8B) {
  Bytes h = {0x1F, id2, 8, flg, 0, 0, 0, 0, 0, 3};
  if (flg & 0x04) {
    h.push_back(uint8_t(extra.size()));
    h.push_back(uint8_t(extra.size() >> 8));
    h.insert(h.end(), extra.begin(), extra.end());
  }
  if (flg & 0x08) {
    h.insert(h.end(), name.begin(), name.end());
    h.push_back(0);
  }
  if (flg & 0x10) {
    h.insert(h.end(), comment.begin(), comment.end());
    h.push_back(0);
  }
  return h;
}

// header + DEFLATE data + trailer for the given output.
inline Bytes member(const Bytes &deflate, const Bytes &output, const Bytes &header = gzip_header()) {
  Bytes m = header;
  m.insert(m.end(), deflate.begin(), deflate.end());
  put32(m, crc_of(output));
  put32(m, uint32_t(output.size()));
  return m;
}

// Input placed so that its last byte is the last byte before a PROT_NONE
// page: any read past the given length faults.
class GuardedInput {
 public:
  explicit GuardedInput(const Bytes &data) {
    size_t page = size_t(sysconf(_SC_PAGESIZE));
    size_ = data.size();
    span_ = (size_ + page - 1) / page * page + page;
    base_ = static_cast<uint8_t *>(mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base_ == MAP_FAILED) throw std::runtime_error("mmap");
    mprotect(base_ + span_ - page, page, PROT_NONE);
    start_ = base_ + span_ - page - size_;
    if (size_) memcpy(start_, data.data(), size_);
  }
  ~GuardedInput() { munmap(base_, span_); }
  GuardedInput(const GuardedInput &) = delete;
  GuardedInput &operator=(const GuardedInput &) = delete;
  const uint8_t *data() const { return start_; }
  uint32_t size() const { return uint32_t(size_); }

 private:
  uint8_t *base_;
  uint8_t *start_;
  size_t size_, span_;
};

struct Outcome {
  gz_host_result r;
  Bytes out;
  std::string message() const { return r.message ? r.message : ""; }
};

// Unpacks a member with the host decoder: guarded input, a destination of
// dest_capacity bytes and a heap of heap_size bytes.
inline Outcome unpack(const Bytes &input, size_t dest_capacity = 1 << 20, size_t heap_size = 1 << 20,
                      uint32_t length_override = UINT32_MAX) {
  GuardedInput in(input);
  Outcome o;
  o.out.assign(dest_capacity, 0xEE);
  std::vector<uint8_t> heap(heap_size);
  uint32_t length = length_override == UINT32_MAX ? in.size() : length_override;
  o.r = gz_host_unpack(o.out.data(), dest_capacity, in.data(), length, heap.data(), heap.size());
  o.out.resize(o.r.out_size);
  return o;
}

// zlib's inflate of one gzip member (the reference).
inline bool zlib_gunzip(const Bytes &in, Bytes *out) {
  z_stream s{};
  if (inflateInit2(&s, 16 + 15) != Z_OK) return false;
  s.next_in = const_cast<Bytef *>(in.data());
  s.avail_in = uInt(in.size());
  out->clear();
  uint8_t buf[65536];
  int rc;
  do {
    s.next_out = buf;
    s.avail_out = sizeof buf;
    rc = inflate(&s, Z_NO_FLUSH);
    out->insert(out->end(), buf, buf + (sizeof buf - s.avail_out));
  } while (rc == Z_OK);
  inflateEnd(&s);
  return rc == Z_STREAM_END;
}

}  // namespace gzt
