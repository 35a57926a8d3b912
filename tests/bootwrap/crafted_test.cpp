// Crafted gzip members, built bit by bit, against the host build of the
// wrapper's decoder: every message it can produce and the edge cases of
// the container and of each block type. Input always ends at a guard page.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>

#include "gz_craft.h"
#include "gzip.h"

using namespace gzt;

namespace {

// The position in the list is the symbol and the value its code length. All fixed-block cases
// share these two codes, so they must stay unchanged between cases.
const Code kFixedLit(fixed_lit_lengths());
// Thirty-two codes of five bits fill the code space exactly (32/32), which gives the two symbols
// without a distance codes of their own.
const Code kFixedDist(std::vector<int>(32, 5));  // symbols 30 and 31 included, to write invalid ones

void put_fixed_literals(BitWriter &w, const std::string &text) {
  for (unsigned char c : text) kFixedLit.put(w, c);
}

// Writes the final bit, the two-bit type 1, the literals and the end symbol. Clearing `final`
// leaves the stream open, so another block would have to follow.
Bytes fixed_block(const std::string &text, bool final = true) {
  BitWriter w;
  w.put(final, 1);
  w.put(1, 2);
  put_fixed_literals(w, text);
  // Symbol 256 ends the block. Without it the decoder would go on reading the member's trailer as
  // codes.
  kFixedLit.put(w, 256);
  return w.bytes();
}

// Appends to a writer the caller owns, so several blocks can follow one another in one stream. The
// length field has 16 bits, so `data` must stay below 65536 bytes. Five bytes give 0x0005 and the
// complement 0xFFFA; a flip of 0x0100 turns the latter into 0xFEFA, and the two no longer match.
void put_stored(BitWriter &w, const Bytes &data, bool final, uint16_t nlen_flip = 0) {
  w.put(final, 1);
  w.put(0, 2);
  // The length fields of a stored block start on a byte boundary, so the rest of the byte holding
  // the three header bits is skipped.
  w.align();
  uint16_t len = uint16_t(data.size());
  uint16_t nlen = uint16_t(~len ^ nlen_flip);
  w.put(len, 16);
  w.put(nlen, 16);
  for (uint8_t b : data) w.byte(b);
}

Bytes text_bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Bytes that look random but depend only on `n` and `seed`, so the member and its expected output
// can be made from the same call. The unsigned arithmetic wraps modulo 2^32, and bits 16 to 23 are
// used because the low bits of such a generator repeat after short periods.
Bytes pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) {
    seed = seed * 1103515245u + 12345u;
    b[i] = uint8_t(seed >> 16);
  }
  return b;
}

// A dynamic block with the given literal/length and distance lengths; the
// body writes the data symbols.
Bytes dynamic_block(const std::vector<int> &lit, const std::vector<int> &dist,
                    const std::function<void(BitWriter &, const Code &, const Code &)> &body,
                    std::vector<ClenSymbol> sequence = {}) {
  // The block is always marked final, so it has to be the whole stream. The end symbol is not
  // added here: a body that wants a well-formed block writes 256 itself.
  BitWriter w;
  w.put(1, 1);
  w.put(2, 2);
  // A case passes its own sequence to choose how the lengths are written, for instance with repeat
  // symbols. The header counts and the codes given to the body still come from `lit` and `dist`,
  // so the sequence should decode to those same lengths unless the case is about a mismatch.
  if (sequence.empty()) sequence = plain_sequence(lit, dist);
  put_dynamic_header(w, int(lit.size()), int(dist.size()), full_clen_lengths(), sequence);
  body(w, Code(lit), Code(dist));
  return w.bytes();
}

// The default of 257 lengths is the smallest that reaches the end symbol 256. Cases with a match
// pass 258, which adds 257, the first length symbol.
std::vector<int> lit_lengths(std::vector<int> symbols, int nl = 257) {
  return complete_lengths(symbols, size_t(nl));
}

// One row of the table. The member is built by a function, so its bytes are made when the test
// runs and not when the table is filled.
struct Case {
  const char *name;
  std::function<Bytes()> build;
  const char *message;  // null: unpacks, and the output must equal expect
  // Left empty, the output bytes are not compared, whether the case unpacks or halts. With a
  // message, a non-empty value is what must have reached the destination before the halt.
  Bytes expect = {};
  size_t heap = 1 << 20;
};

// Builds the whole table. The lambdas outlive this function, so they capture by value; capturing
// `hello` or `big` by reference would leave them dangling. Each name becomes part of a test name
// and a seed's file name, so it must be unique and hold only letters, digits and underscores.
std::vector<Case> cases() {
  const Bytes hello = text_bytes("hello");
  std::vector<Case> c;
  c.push_back({"fixed_literals", [=] { return member(fixed_block("hello"), hello); }, nullptr, hello});
  c.push_back({"magic_1f_9e_accepted",
               [=] { return member(fixed_block("hello"), hello, gzip_header(0, {}, "", "", 0x9E)); }, nullptr, hello});
  c.push_back({"bad_id1", [=] { auto m = member(fixed_block("hello"), hello); m[0] = 0x1E; return m; },
               "bad gzip magic numbers"});
  c.push_back({"bad_id2", [=] { auto m = member(fixed_block("hello"), hello); m[1] = 0x8C; return m; },
               "bad gzip magic numbers"});
  // Magic and method are both wrong here, which fixes the order of the checks: the magic must be
  // reported first.
  c.push_back({"bad_magic_before_method",
               [=] { auto m = member(fixed_block("hello"), hello); m[1] = 0; m[2] = 7; return m; },
               "bad gzip magic numbers"});
  c.push_back({"method_7", [=] { auto m = member(fixed_block("hello"), hello); m[2] = 7; return m; },
               "internal error, invalid method"});
  // The order of the flag checks shows in these cases. 0x22 holds 0x20 and 0x02 and reports
  // encryption; 0x42 holds 0x40 and 0x02 and reports a multi-part file, while 0x40 alone is merely
  // invalid. So 0x20 is tested first, then 0x02, then the remaining bits.
  c.push_back({"flg_22_encrypted", [=] { return member(fixed_block("hello"), hello, gzip_header(0x22)); },
               "Input is encrypted\n"});
  c.push_back({"flg_42_multi_part", [=] { return member(fixed_block("hello"), hello, gzip_header(0x42)); },
               "Multi part input\n"});
  c.push_back({"flg_40_invalid", [=] { return member(fixed_block("hello"), hello, gzip_header(0x40)); },
               "Input has invalid flags\n"});
  c.push_back({"flg_80_invalid", [=] { return member(fixed_block("hello"), hello, gzip_header(0x80)); },
               "Input has invalid flags\n"});
  c.push_back({"flg_01_text_accepted", [=] { return member(fixed_block("hello"), hello, gzip_header(0x01)); },
               nullptr, hello});
  c.push_back({"extra_xlen_0", [=] { return member(fixed_block("hello"), hello, gzip_header(0x04)); }, nullptr,
               hello});
  // 0x1C is 0x04, 0x08 and 0x10 together: extra field, name and comment. The extra length 300 is
  // 0x012C, so a decoder that used only one of its two bytes would skip the wrong amount.
  c.push_back({"extra_300_name_comment",
               [=] { return member(fixed_block("hello"), hello, gzip_header(0x1C, pattern(300, 1), "vmlinux", "a comment")); },
               nullptr, hello});
  // The name flag is set by hand after the header is built, so that no terminating zero gets
  // written. Skipping the name then runs into the end of the input.
  c.push_back({"name_without_nul", [] { Bytes m = gzip_header(0); m[3] = 0x08; for (int i = 0; i < 50; i++) m.push_back('n'); return m; },
               "ran out of input data\n"});
  // Only the last byte of the length field is missing; the compressed data itself is complete.
  c.push_back({"truncated_trailer", [=] { auto m = member(fixed_block("hello"), hello); m.pop_back(); return m; },
               "ran out of input data\n"});
  c.push_back({"empty_source", [] { return Bytes{}; }, "ran out of input data\n"});
  c.push_back({"block_type_3", [] { BitWriter w; w.put(1, 1); w.put(3, 2); return member(w.bytes(), {}); },
               "invalid compressed format (err=2)"});
  c.push_back({"stored_5", [=] { BitWriter w; put_stored(w, hello, true); return member(w.bytes(), hello); },
               nullptr, hello});
  c.push_back({"stored_nlen_bit_flipped",
               [=] { BitWriter w; put_stored(w, hello, true, 0x0100); return member(w.bytes(), hello); },
               "invalid compressed format (err=1)"});
  // Length 0 with complement 0xFFFF is a valid block. Since the expectation is empty, the test
  // rests on the status and the trailer check.
  c.push_back({"empty_final_stored", [] { BitWriter w; put_stored(w, {}, true); return member(w.bytes(), {}); },
               nullptr, {}});
  // Longer than the 32768-byte window, so output has to be flushed in the middle of the data.
  const Bytes big = pattern(35000, 7);
  c.push_back({"stored_across_window_end",
               [=] {
                 // The window fills 2768 bytes into the second block (30000 + 2768 = 32768), so
                 // the copy of one stored block must continue at the window's start.
                 BitWriter w;
                 put_stored(w, Bytes(big.begin(), big.begin() + 30000), false);
                 put_stored(w, Bytes(big.begin() + 30000, big.end()), true);
                 return member(w.bytes(), big);
               },
               nullptr, big});
  const Bytes exact = pattern(32768, 9);
  c.push_back({"output_exactly_32768",
               [=] {
                 // 20000 + 12768 bytes fill the window just as the data ends, the boundary between
                 // a full flush and nothing left over.
                 BitWriter w;
                 put_stored(w, Bytes(exact.begin(), exact.begin() + 20000), false);
                 put_stored(w, Bytes(exact.begin() + 20000, exact.end()), true);
                 return member(w.bytes(), exact);
               },
               nullptr, exact});
  // Flushed output stays in place when a later block fails.
  c.push_back({"flushed_output_kept_on_error",
               [=] {
                 // Of the 33000 bytes, 32768 have been flushed when the bad block type is met; the
                 // other 232 are still in the window and never reach the destination. The trailer
                 // does not matter, because decoding stops before it.
                 BitWriter w;
                 put_stored(w, Bytes(big.begin(), big.begin() + 33000), false);
                 w.put(1, 1);
                 w.put(3, 2);
                 return member(w.bytes(), {});
               },
               "invalid compressed format (err=2)", Bytes(big.begin(), big.begin() + 32768)});

  // Dynamic blocks.
  auto literal_a = [](BitWriter &w, const Code &lit, const Code &) { lit.put(w, 'A'); lit.put(w, 256); };
  const Bytes A = text_bytes("A");
  c.push_back({"dynamic_nl_286_nd_30",
               [=] {
                 // 286 literal/length and 30 distance symbols are the largest counts accepted; the
                 // two cases with a count field of 30 go one beyond.
                 std::vector<int> syms;
                 for (int s = 0; s < 286; s++) syms.push_back(s);
                 std::vector<int> dsyms;
                 for (int s = 0; s < 30; s++) dsyms.push_back(s);
                 return member(dynamic_block(lit_lengths(syms, 286), complete_lengths(dsyms, 30),
                                             [](BitWriter &w, const Code &lit, const Code &dist) {
                                               lit.put(w, 'A');
                                               // One literal and a match of 258 at distance 1 give
                                               // 259 copies of the letter.
                                               put_match(w, lit, dist, 258, 1);
                                               lit.put(w, 256);
                                             }),
                               Bytes(259, 'A'));
               },
               nullptr, Bytes(259, 'A')});
  // Writes a dynamic header with raw count fields. A field of 30 means 257 + 30 = 287 literal
  // lengths or 1 + 30 = 31 distance lengths, each one too many. The 19 four-bit lengths that
  // follow are over-subscribed as well (19/16), which would be err=2, so the expected err=1 shows
  // that the counts are checked first.
  auto header_only = [](int hlit, int hdist) {
    BitWriter w;
    w.put(1, 1);
    w.put(2, 2);
    w.put(hlit, 5);
    w.put(hdist, 5);
    w.put(15, 4);
    for (int i = 0; i < 19; i++) w.put(4, 3);
    return member(w.bytes(), {});
  };
  c.push_back({"hlit_30", [=] { return header_only(30, 0); }, "invalid compressed format (err=1)"});
  c.push_back({"hdist_30", [=] { return header_only(0, 30); }, "invalid compressed format (err=1)"});
  c.push_back({"first_clen_symbol_16_repeats_zero",
               [=] {
                 // Symbol 16 repeats the previous length, and at the very start there is none. The
                 // decoder is expected to take it as zero. With extra value 0 it repeats three
                 // times, which stands in for the three zero entries removed from the sequence.
                 std::vector<int> lit = lit_lengths({'A', 256});  // symbols 0-2 have length 0
                 std::vector<int> dist = {1};
                 auto seq = plain_sequence(lit, dist);
                 seq.erase(seq.begin(), seq.begin() + 3);
                 seq.insert(seq.begin(), {16, 0});
                 return member(dynamic_block(lit, dist, literal_a, seq), A);
               },
               nullptr, A});
  c.push_back({"repeat_ends_exactly_at_nl_nd",
               [=] {
                 // Three distance lengths, all written by one final 17.
                 std::vector<int> lit = lit_lengths({'A', 256});
                 // The header announces 257 + 3 = 260 lengths. Symbol 17 writes 3 zeros plus its
                 // extra value, so the run ends at 260 exactly, which must be accepted.
                 std::vector<int> dist(3, 0);
                 auto seq = plain_sequence(lit, {});
                 seq.push_back({17, 0});  // three zeros: exactly the three distance lengths
                 return member(dynamic_block(lit, dist, literal_a, seq), A);
               },
               nullptr, A});
  c.push_back({"repeat_passes_nl_nd",
               [=] {
                 // Here the run would reach 261 of 260 lengths and must be refused, not cut short.
                 std::vector<int> lit = lit_lengths({'A', 256});
                 std::vector<int> dist(3, 0);
                 auto seq = plain_sequence(lit, {});
                 seq.push_back({17, 1});  // four zeros, one past the end
                 return member(dynamic_block(lit, dist, literal_a, seq), A);
               },
               "invalid compressed format (err=1)"});
  c.push_back({"literal_code_three_one_bit_codes",
               [=] {
                 // Three one-bit codes need 3/2 of the code space. The table is refused before any
                 // data symbol is read, so the body writes nothing.
                 std::vector<int> lit(257, 0);
                 lit[0] = lit[1] = lit[256] = 1;
                 return member(dynamic_block(lit, {1}, [](BitWriter &, const Code &, const Code &) {}), {});
               },
               "invalid compressed format (err=2)"});
  c.push_back({"literal_code_incomplete",
               [=] {
                 // Two two-bit codes use only half of the code space. Unlike an over-subscribed
                 // code, this halts with a message of its own and not with an err number.
                 std::vector<int> lit(257, 0);
                 lit['A'] = lit[256] = 2;
                 return member(dynamic_block(lit, {1}, literal_a), A);
               },
               " incomplete literal tree\n"});
  c.push_back({"distance_code_incomplete",
               [=] {
                 // Half of the code space is unused here too. A single one-bit distance code is
                 // just as incomplete but is accepted, as `distance_single_one_bit_code` shows.
                 std::vector<int> dist = {2, 2};
                 return member(dynamic_block(lit_lengths({'A', 256}), dist, literal_a), A);
               },
               " incomplete distance tree\n"});
  c.push_back({"distance_code_over_subscribed",
               [=] {
                 std::vector<int> dist = {1, 1, 1};
                 return member(dynamic_block(lit_lengths({'A', 256}), dist, literal_a), A);
               },
               "invalid compressed format (err=2)"});
  c.push_back({"clen_code_over_subscribed",
               [=] {
                 // Nineteen one-bit lengths need 19/2 of the code space.
                 BitWriter w;
                 w.put(1, 1);
                 w.put(2, 2);
                 w.put(0, 5);
                 w.put(0, 5);
                 w.put(15, 4);
                 for (int i = 0; i < 19; i++) w.put(1, 3);
                 return member(w.bytes(), {});
               },
               "invalid compressed format (err=2)"});
  c.push_back({"clen_code_incomplete",
               [=] {
                 // Four three-bit codes fill 4/8 of the code space. For the code-length code, too
                 // few codes give err=1 and too many err=2, so the two cases must keep different
                 // numbers.
                 BitWriter w;
                 w.put(1, 1);
                 w.put(2, 2);
                 w.put(0, 5);
                 w.put(0, 5);
                 w.put(0, 4);  // four lengths: 16, 17, 18, 0
                 for (int i = 0; i < 4; i++) w.put(3, 3);
                 return member(w.bytes(), {});
               },
               "invalid compressed format (err=1)"});
  c.push_back({"distance_single_one_bit_code",
               [=] {
                 // The only distance symbol is 0, distance 1, so the literal and a match of 3 make
                 // four letters.
                 return member(dynamic_block(lit_lengths({'A', 256, 257}, 258), {1},
                                             [](BitWriter &w, const Code &lit, const Code &dist) {
                                               lit.put(w, 'A');
                                               put_match(w, lit, dist, 3, 1);
                                               lit.put(w, 256);
                                             }),
                               Bytes(4, 'A'));
               },
               nullptr, Bytes(4, 'A')});
  // No distance has a code, which is fine as long as no match asks for one; the next case does
  // ask.
  c.push_back({"distance_code_all_zero_literals_only",
               [=] { return member(dynamic_block(lit_lengths({'A', 256}), {0}, literal_a), A); }, nullptr, A});
  // Open cases of the decoder, answered as invalid data (result 1).
  c.push_back({"length_code_with_empty_distance_code",
               [=] {
                 return member(dynamic_block(lit_lengths({'A', 256, 257}, 258), {0},
                                             [](BitWriter &w, const Code &lit, const Code &) {
                                               lit.put(w, 'A');
                                               // Symbol 257 is length 3 without extra bits, so the
                                               // decoder goes straight on to a distance code that
                                               // has no symbols.
                                               lit.put(w, 257);
                                               lit.put(w, 256);
                                             }),
                               {});
               },
               "invalid compressed format (err=1)"});
  c.push_back({"literal_code_all_zero",
               [=] {
                 // Not even the end symbol has a code. The zero bits of the body make sure that
                 // there is something to look up.
                 std::vector<int> lit(257, 0);
                 return member(dynamic_block(lit, {1}, [](BitWriter &w, const Code &, const Code &) { w.put(0, 8); }), {});
               },
               "invalid compressed format (err=1)"});
  c.push_back({"clen_code_all_zero",
               [=] {
                 BitWriter w;
                 w.put(1, 1);
                 w.put(2, 2);
                 w.put(0, 5);
                 w.put(0, 5);
                 w.put(0, 4);
                 for (int i = 0; i < 4; i++) w.put(0, 3);
                 w.put(0, 16);
                 return member(w.bytes(), {});
               },
               "invalid compressed format (err=1)"});
  c.push_back({"clen_single_code_placeholder_read",
               [=] {
                 // One code of one bit covers half of the code space, and the data then picks the
                 // other half.
                 BitWriter w;
                 w.put(1, 1);
                 w.put(2, 2);
                 w.put(0, 5);
                 w.put(0, 5);
                 w.put(0, 4);  // lengths of 16, 17, 18, 0
                 w.put(0, 3);
                 w.put(0, 3);
                 w.put(0, 3);
                 w.put(1, 3);  // symbol 0: the one code, "0"
                 w.put(1, 1);  // "1": the placeholder
                 w.put(0, 16);
                 return member(w.bytes(), {});
               },
               "invalid compressed format (err=1)"});

  // Fixed blocks.
  for (int sym : {286, 287}) {
    // Both symbols have codes in the fixed table, needed to make it complete, but stand for no
    // length. The names are literals because a case keeps only the pointer.
    c.push_back({sym == 286 ? "fixed_symbol_286" : "fixed_symbol_287",
                 [=] { BitWriter w; w.put(1, 1); w.put(1, 2); kFixedLit.put(w, 'x'); kFixedLit.put(w, sym); w.put(0, 16); return member(w.bytes(), {}); },
                 "invalid compressed format (err=1)"});
  }
  for (int sym : {30, 31}) {
    // As with the two length symbols: the five-bit code exists, the distance does not.
    c.push_back({sym == 30 ? "fixed_distance_30" : "fixed_distance_31",
                 [=] {
                   BitWriter w; w.put(1, 1); w.put(1, 2);
                   kFixedLit.put(w, 'x');
                   kFixedLit.put(w, 257);
                   kFixedDist.put(w, sym);
                   w.put(0, 16);
                   return member(w.bytes(), {});
                 },
                 "invalid compressed format (err=1)"});
  }
  // The same invalid codes deep inside a long block, where the fast loop
  // meets them: after each place in a round of literals, and after a
  // match. The padding keeps the input long enough for the fast loop.
  for (int before = 600; before < 604; before++) {
    // A negative entry stands for a distance symbol: -30 writes length symbol 257 and then
    // distance symbol 30.
    for (int sym : {286, 287, -30, -31}) {
      // A deque does not move its elements when it grows at the end, so pointers from c_str() stay
      // valid; a vector could relocate the strings. It is static because the table is used after
      // this function has returned.
      static std::deque<std::string> names; // the cases keep pointers to their names
      names.push_back("fast_loop_" + std::string(sym > 0 ? "symbol_" : "distance_") + std::to_string(std::abs(sym)) +
                      "_after_" + std::to_string(before));
      c.push_back({names.back().c_str(),
                   [=] {
                     BitWriter w; w.put(1, 1); w.put(1, 2);
                     for (int i = 0; i < before; i++) kFixedLit.put(w, 'a' + i % 7);
                     if (sym > 0) {
                       kFixedLit.put(w, sym);
                     } else {
                       kFixedLit.put(w, 257);
                       kFixedDist.put(w, -sym);
                     }
                     for (int i = 0; i < 300; i++) w.put(0, 8);
                     return member(w.bytes(), {});
                   },
                   "invalid compressed format (err=1)"});
    }
  }
  c.push_back({"length_258_distance_1",
               [=] {
                 BitWriter w; w.put(1, 1); w.put(1, 2);
                 kFixedLit.put(w, 'x');
                 // Neither length 258 nor distance 1 has extra bits, so the two symbols are the
                 // whole match.
                 LengthCode lc = length_code(258);
                 kFixedLit.put(w, lc.symbol);
                 kFixedDist.put(w, 0);
                 kFixedLit.put(w, 256);
                 return member(w.bytes(), Bytes(259, 'x'));
               },
               nullptr, Bytes(259, 'x')});
  c.push_back({"match_at_start_reads_zeros",
               [=] {
                 // A match of length 5 at distance 1 before any output reads the byte before the
                 // window's start, which wraps to its last byte. The decoder does not refuse this;
                 // the expected zeros require a window that is cleared for every member.
                 BitWriter w; w.put(1, 1); w.put(1, 2);
                 kFixedLit.put(w, length_code(5).symbol);
                 kFixedDist.put(w, 0);
                 kFixedLit.put(w, 256);
                 return member(w.bytes(), Bytes(5, 0));
               },
               nullptr, Bytes(5, 0)});
  c.push_back({"distance_before_output_start",
               [=] {
                 // After two bytes of output, distance 5 points to positions -3 to -1, so all
                 // three copied bytes are zeros from the unused window.
                 BitWriter w; w.put(1, 1); w.put(1, 2);
                 put_fixed_literals(w, "ab");
                 kFixedLit.put(w, length_code(3).symbol);
                 LengthCode dc = dist_code(5);
                 kFixedDist.put(w, dc.symbol);
                 w.put(dc.extra, dc.bits);
                 kFixedLit.put(w, 256);
                 return member(w.bytes(), Bytes{'a', 'b', 0, 0, 0});
               },
               nullptr, Bytes{'a', 'b', 0, 0, 0}});
  // A match reaching nearly 32 KiB back, just after short matches: it
  // reads the window's bytes right past them (here its initial zeros),
  // which the fast loop's copies may have overrun. Literals around keep
  // the fast loop running.
  c.push_back({"far_match_after_short_matches",
               [] {
                 BitWriter w; w.put(1, 1); w.put(1, 2);
                 Bytes out;
                 // Writes a match and applies it to `out` as well, with zero for bytes before the
                 // start. The case has no expectation in the table, so this model is the check:
                 // the member's CRC and length are made from it.
                 auto match = [&](int len, int dist) {
                   put_match(w, kFixedLit, kFixedDist, len, dist);
                   for (int j = 0; j < len; j++)
                     out.push_back(out.size() >= size_t(dist) ? out[out.size() - size_t(dist)] : 0);
                 };
                 for (int round = 0; round < 40; round++) {
                   for (int i = 0; i < 50; i++) {
                     kFixedLit.put(w, 'a' + i % 26);
                     out.push_back(uint8_t('a' + i % 26));
                   }
                   match(3 + round % 6, round % 2 ? 1 : 9);
                   // Distance 32767 is one less than the window size, so the copy from position p
                   // reads from p + 1, just past the short match before it. The offsets vary up to
                   // 20 bytes past. All 40 rounds give only 2616 bytes, so those places have not
                   // been written by real output yet.
                   match(10, 32768 - 1 - round % 20);
                 }
                 kFixedLit.put(w, 256);
                 return member(w.bytes(), out);
               },
               nullptr, {}});
  c.push_back({"overlapping_match_distance_3",
               [=] {
                 // Three literals and a match of 10 at distance 3 make 13 bytes. The match is
                 // longer than its distance, so it reads bytes it has just written; copying the
                 // source as one block beforehand would give wrong data.
                 BitWriter w; w.put(1, 1); w.put(1, 2);
                 put_fixed_literals(w, "abc");
                 kFixedLit.put(w, length_code(10).symbol);
                 w.put(length_code(10).extra, length_code(10).bits);
                 LengthCode dc = dist_code(3);
                 kFixedDist.put(w, dc.symbol);
                 kFixedLit.put(w, 256);
                 return member(w.bytes(), text_bytes("abcabcabcabca"));
               },
               nullptr, text_bytes("abcabcabcabca")});

  // Long matches landing at every position near the window's end, so that
  // window-end handling of the copy is exercised (under ASan in the fuzz
  // job, which takes this member as a seed).
  c.push_back({"long_matches_across_window_ends",
               [] {
                 BitWriter w; w.put(1, 1); w.put(1, 2);
                 Bytes out;
                 for (int i = 0; i < 5000; i++) {
                   // Lengths run from 250 to 258 and distances from 8 to 12, so the matches
                   // overlap themselves and their ends shift against the window's end. About 3333
                   // matches give some 850,000 bytes, which must stay below the 1 << 20 passed to
                   // `unpack`.
                   int lit = (i * 7) % 256, len = 250 + i % 9, dist = 8 + i % 5;
                   // The size test keeps early matches from reaching before the output: the first
                   // one comes at i = 10, with 10 bytes written and distance 8.
                   if (i % 3 == 0 || out.size() < size_t(dist)) {  // mostly two matches in a row
                     kFixedLit.put(w, lit);
                     out.push_back(uint8_t(lit));
                     continue;
                   }
                   put_match(w, kFixedLit, kFixedDist, len, dist);
                   // The size is read again for each byte, so the source moves along with the
                   // output and overlapping matches repeat correctly.
                   for (int j = 0; j < len; j++) out.push_back(out[out.size() - size_t(dist)]);
                 }
                 kFixedLit.put(w, 256);
                 return member(w.bytes(), out);
               },
               nullptr, {}});

  // Trailer.
  c.push_back({"crc_wrong", [=] { auto m = member(fixed_block("hello"), hello); m[m.size() - 8] ^= 1; return m; },
               "crc error"});
  // The trailer is 8 bytes, the CRC and then the length, so size - 8 is the first byte of the CRC
  // and size - 4 that of the length.
  c.push_back({"length_wrong", [=] { auto m = member(fixed_block("hello"), hello); m[m.size() - 4] ^= 1; return m; },
               "length error"});
  // With both wrong, the CRC must be reported, so it is compared first.
  c.push_back({"crc_and_length_wrong",
               [=] { auto m = member(fixed_block("hello"), hello); m[m.size() - 8] ^= 1; m[m.size() - 4] ^= 1; return m; },
               "crc error"});
  // The same member unpacks with the default heap; 256 bytes are too few for decoding it.
  c.push_back({"heap_exhausted", [=] { return member(fixed_block("hello"), hello); }, "\nOut of memory\n", {}, 256});
  return c;
}

class Crafted : public ::testing::TestWithParam<Case> {};

// With BOOTWRAP_CORPUS_DIR set, every crafted member is also written there
// as a seed of the fuzz corpus.
void save_seed(const char *name, const Bytes &m) {
  // Without the variable nothing is written. A file that cannot be opened is skipped silently, so
  // a wrong directory does not fail the tests.
  const char *dir = std::getenv("BOOTWRAP_CORPUS_DIR");
  if (!dir) return;
  std::string path = std::string(dir) + "/" + name + ".gz";
  if (FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(m.data(), 1, m.size(), f);
    std::fclose(f);
  }
}

TEST_P(Crafted, Outcome) {
  const Case &tc = GetParam();
  Bytes m = tc.build();
  // Saved before unpacking, so the seed exists even when the case then fails.
  save_seed(tc.name, m);
  Outcome o = unpack(m, 1 << 20, tc.heap);
  if (tc.message) {
    // Stops here if the member unpacked after all, since the message is only meaningful after a
    // halt.
    ASSERT_EQ(o.r.status, GZ_HOST_HALTED) << "unpacked " << o.out.size() << " bytes";
    EXPECT_EQ(o.message(), tc.message);
    if (!tc.expect.empty()) EXPECT_EQ(o.out, tc.expect);
  } else {
    ASSERT_EQ(o.r.status, GZ_HOST_OK) << o.message();
    // An empty expectation: the member's own CRC and length vouch for
    // the output.
    if (!tc.expect.empty()) EXPECT_EQ(o.out, tc.expect);
    // The heap mark must be back where it was, so tables taken during decoding have all been given
    // back. This is checked only on success, as a halt leaves in the middle of the work.
    EXPECT_EQ(o.r.heap_after, o.r.heap_before);
  }
}

// The case's name replaces the default running number in the test name, so a failure can be traced
// to its row.
INSTANTIATE_TEST_SUITE_P(Members, Crafted, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

TEST(Container, BytesAfterTrailerDoNotMatter) {
  // Storage that continues past the trailer (as the wrapper's padding and
  // initrd block do): whatever lies there leaves the result unchanged. The
  // input still ends at a guard page, so nothing past the storage is read.
  const Bytes hello = text_bytes("hello");
  // 0x1F is also the first magic byte, so the padding could be mistaken for the start of another
  // member.
  for (uint8_t fill : {0x00, 0xFF, 0x1F}) {
    Bytes m = member(fixed_block("hello"), hello);
    m.resize(m.size() + 100, fill);
    Outcome o = unpack(m);
    ASSERT_EQ(o.r.status, GZ_HOST_OK) << o.message();
    EXPECT_EQ(o.out, hello);
  }
}

// `gz_host_call` takes a function with one pointer argument and reports a halt as a status, so
// calls that may halt go through small functions like this one.
void take_negative(void *) { (void)heap_take(-1); }

TEST(Heap, NegativeSizeHalts) {
  // With 4096 bytes free, lack of room cannot be the cause: a negative size has its own message.
  std::vector<uint8_t> heap(4096);
  heap_init(uintptr_t(heap.data()), uintptr_t(heap.data() + heap.size()));
  gz_host_result r = gz_host_call(take_negative, nullptr);
  ASSERT_EQ(r.status, GZ_HOST_HALTED);
  EXPECT_STREQ(r.message, "Malloc error\n");
}

// Carries the size in and the block out through the single pointer argument. `block` stays null if
// the call halts.
struct Take {
  int32_t size;
  void *block;
};
void take(void *arg) {
  auto *t = static_cast<Take *>(arg);
  t->block = heap_take(t->size);
}

TEST(Heap, AlignsAndHaltsAtLimit) {
  // The buffer itself must be aligned to 8, or the first block would not start at `heap` and the
  // expected offsets would shift.
  alignas(8) static uint8_t heap[64];
  heap_init(uintptr_t(heap), uintptr_t(heap + 64));
  // Block a covers 0 to 3, b starts at 8 and ends at 13, and c would start at 16 and end at 16 +
  // 48 = 64. That equals the limit and still halts, so the last byte of the heap can never be
  // handed out.
  Take a{3, nullptr}, b{5, nullptr}, c{48, nullptr};
  ASSERT_EQ(gz_host_call(take, &a).status, GZ_HOST_OK);
  ASSERT_EQ(gz_host_call(take, &b).status, GZ_HOST_OK);
  EXPECT_EQ(a.block, heap);
  EXPECT_EQ(b.block, heap + 8);  // aligned up from 3
  gz_host_result r = gz_host_call(take, &c);  // would end exactly at the limit
  ASSERT_EQ(r.status, GZ_HOST_HALTED);
  EXPECT_STREQ(r.message, "\nOut of memory\n");
}

}  // namespace

namespace {

TEST(Crc, TableIsTheStandardOne) {
  const Bytes hello = text_bytes("hello");
  // The table is looked at after a complete unpack, and the assertion stops the test if that
  // failed. The values are those of the reflected CRC-32 polynomial 0xEDB88320; entry 255 shows
  // that the table is filled to its end.
  Outcome o = unpack(member(fixed_block("hello"), hello));
  ASSERT_EQ(o.r.status, GZ_HOST_OK);
  EXPECT_EQ(gz.crc_table[0], 0u);
  EXPECT_EQ(gz.crc_table[1], 0x77073096u);
  EXPECT_EQ(gz.crc_table[255], 0x2D02EF8Du);
}

}  // namespace
