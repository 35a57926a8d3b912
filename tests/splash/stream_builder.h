// Builds small JPEG streams segment by segment, and entropy-coded data bit
// by bit, for crafted test pictures.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

// Test streams are assembled here by appending marker segments to one public byte vector through
// chained calls, while a separate bit writer packs entropy-coded data whose finished bytes go in
// through raw() after sos(). Segment order is entirely the caller's. Nothing checks that tables
// are present, counts agree or a frame precedes its scan, so an incomplete or inconsistent stream
// is built as readily as a decodable one.
struct Component {
  uint8_t id, sampling, quant;  // sampling: H << 4 | V
};
struct ScanComponent {
  uint8_t id, tables;  // tables: DC << 4 | AC
};

class StreamBuilder {
 public:
  // Grows with each call. When the builder is a temporary, copy this out within the same
  // expression.
  std::vector<uint8_t> bytes;

  StreamBuilder &raw(std::initializer_list<uint8_t> b) { bytes.insert(bytes.end(), b); return *this; }
  StreamBuilder &raw(const std::vector<uint8_t> &b) { bytes.insert(bytes.end(), b.begin(), b.end()); return *this; }
  StreamBuilder &marker(uint8_t code) { return raw({0xFF, code}); }
  StreamBuilder &soi() { return marker(0xD8); }
  StreamBuilder &eoi() { return marker(0xD9); }
  // A segment whose length field counts the payload and itself.
  StreamBuilder &segment(uint8_t code, const std::vector<uint8_t> &payload) {
    return segment_with_length(code, (uint16_t)(payload.size() + 2), payload);
  }
  // Writes the length as given, high byte first, even when it disagrees with the payload.
  StreamBuilder &segment_with_length(uint8_t code, uint16_t length, const std::vector<uint8_t> &payload) {
    marker(code);
    raw({(uint8_t)(length >> 8), (uint8_t)length});
    return raw(payload);
  }
  // One quantisation table with every entry `value` (16-bit when precision 1).
  StreamBuilder &dqt(uint8_t id, uint16_t value, uint8_t precision = 0) {
    return segment(0xDB, dqt_table(id, value, precision));
  }
  static std::vector<uint8_t> dqt_table(uint8_t id, uint16_t value, uint8_t precision = 0) {
    std::vector<uint8_t> p = {(uint8_t)(precision << 4 | id)};
    for (int i = 0; i < 64; i++) {
      if (precision) p.push_back((uint8_t)(value >> 8));
      p.push_back((uint8_t)value);
    }
    return p;
  }
  // Takes width before height, but the segment stores height first: 8 by 24 becomes 00 18 00 08.
  StreamBuilder &sof(uint8_t code, uint16_t width, uint16_t height, std::initializer_list<Component> comps,
                     uint8_t precision = 8) {
    std::vector<uint8_t> p = {precision, (uint8_t)(height >> 8), (uint8_t)height, (uint8_t)(width >> 8),
                              (uint8_t)width, (uint8_t)comps.size()};
    for (const Component &c : comps) p.insert(p.end(), {c.id, c.sampling, c.quant});
    return segment(code, p);
  }
  // One Huffman table: class_id = class << 4 | identifier; counts per length 1-16.
  static std::vector<uint8_t> dht_table(uint8_t class_id, std::initializer_list<uint8_t> counts,
                                        std::initializer_list<uint8_t> symbols) {
    std::vector<uint8_t> p = {class_id};
    std::vector<uint8_t> c(counts);
    // Pads to the 16 counts the segment needs. Counts {0, 2} give two 2-bit codes, 00 and 01, for
    // the two symbols in order.
    c.resize(16, 0);
    p.insert(p.end(), c.begin(), c.end());
    p.insert(p.end(), symbols);
    return p;
  }
  StreamBuilder &dht(uint8_t class_id, std::initializer_list<uint8_t> counts, std::initializer_list<uint8_t> symbols) {
    return segment(0xC4, dht_table(class_id, counts, symbols));
  }
  StreamBuilder &sos(std::initializer_list<ScanComponent> comps, std::vector<uint8_t> tail = {0, 63, 0}) {
    std::vector<uint8_t> p = {(uint8_t)comps.size()};
    for (const ScanComponent &c : comps) p.insert(p.end(), {c.id, c.tables});
    p.insert(p.end(), tail.begin(), tail.end());
    return segment(0xDA, p);
  }
};

// Entropy-coded data: bits most significant first, 0xFF bytes stuffed,
// the last byte padded with 1-bits.
class BitWriter {
 public:
  // Only the low `count` bits are written: put(1, 2) emits 0, then 1.
  BitWriter &put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; i--) bit((value >> i) & 1);
    return *this;
  }
  // Adds nothing on a byte boundary. Eighteen bits get six 1s and come out as three bytes.
  std::vector<uint8_t> finish() {
    while (filled_ != 0) bit(1);
    return out_;
  }

 private:
  void bit(uint32_t b) {
    current_ = (uint8_t)(current_ << 1 | b);
    if (++filled_ == 8) {
      out_.push_back(current_);
      // Without the zero a decoder would take 0xFF as the start of a marker; a padded last byte
      // passes through here too.
      if (current_ == 0xFF) out_.push_back(0x00);
      current_ = 0;
      filled_ = 0;
    }
  }
  std::vector<uint8_t> out_;
  uint8_t current_ = 0;
  int filled_ = 0;
};
