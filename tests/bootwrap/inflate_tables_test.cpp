// The table builder against the canonical codes of RFC 1951 3.2.2: the
// first-level width it settles on, and every bit pattern of random complete
// and incomplete codes walked through its tables to the code's symbol.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "gz_craft.h"
#include "gzip.h"
#include "inflate.h"

using namespace gzt;

namespace {

struct Build {
  std::vector<uint8_t> lengths;
  unsigned s, width;
  int result;
  const DecodeEntry *set;
};
void build(void *arg) {
  static const uint16_t zeros[32] = {0};
  auto *b = static_cast<Build *>(arg);
  b->result = dtab_build(b->lengths.data(), unsigned(b->lengths.size()), b->s, zeros, zeros, &b->set, &b->width);
}

TEST(TableBuild, WidthNarrowedToTheCodesLengths) {
  alignas(8) static uint8_t heap[1 << 16];
  heap_init(uintptr_t(heap), uintptr_t(heap + sizeof heap));
  // Fixed distance code: 30 lengths of 5, requested width 5: result 1 (30 of 32).
  Build fixed_dist{std::vector<uint8_t>(30, 5), 0, 5, -1, nullptr};
  ASSERT_EQ(gz_host_call(build, &fixed_dist).status, GZ_HOST_OK);
  EXPECT_EQ(fixed_dist.result, 1);
  EXPECT_EQ(fixed_dist.width, 5u);
  // A literal/length code whose longest code is 7 bits: width 7, not 9.
  std::vector<int> l = complete_lengths({'a', 'b', 'c', 256, 257, 258, 259, 260, 261, 262, 263, 264, 265, 266,
                                         267, 268, 269, 270, 271, 272, 273, 274, 275, 276, 277, 278, 279, 280,
                                         281, 282, 283, 284, 285, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                         14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
                                         33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51,
                                         52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70,
                                         71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89},
                                        286);
  Build lit{std::vector<uint8_t>(l.begin(), l.end()), 257, 9, -1, nullptr};
  ASSERT_EQ(gz_host_call(build, &lit).status, GZ_HOST_OK);
  EXPECT_EQ(lit.result, 0);
  EXPECT_EQ(lit.width, 7u);
  // Shortest code 3 bits, requested width 2: widened to 3.
  Build wide{{3, 3, 3, 3, 3, 3, 3, 3}, 8, 2, -1, nullptr};
  ASSERT_EQ(gz_host_call(build, &wide).status, GZ_HOST_OK);
  EXPECT_EQ(wide.result, 0);
  EXPECT_EQ(wide.width, 3u);
  // All lengths 0: no table, width 0.
  Build none{std::vector<uint8_t>(19, 0), 19, 7, -1, reinterpret_cast<const DecodeEntry *>(1)};
  ASSERT_EQ(gz_host_call(build, &none).status, GZ_HOST_OK);
  EXPECT_EQ(none.result, 0);
  EXPECT_EQ(none.width, 0u);
  EXPECT_EQ(none.set, nullptr);
}

// Every bit pattern as long as the longest code, looked up through the
// table set of a code as the decoder walks it (first level by the width,
// links by their op), reaches the slot of the canonical code (RFC 1951
// 3.2.2) that is a prefix of the pattern, with the code's length in bits
// dropped, its op and value from the symbol or its base and extra tables;
// a pattern no code covers (an incomplete code) meets an invalid slot in
// the first table. Complete and incomplete random codes of the three kinds
// of dynamic block, the fixed literal/length width and one more.
TEST(TableBuild, EveryPatternReachesItsCanonicalCode) {
  alignas(8) static uint8_t heap[1 << 20];
  uint16_t bases[288], extras[288];
  for (unsigned v = 0; v < 288; v++) bases[v] = uint16_t(1000 + 7 * v), extras[v] = uint16_t(v % 14);
  struct Kind {
    unsigned n, s, width;
  };
  const Kind kinds[] = {{286, 257, 9}, {30, 0, 6}, {19, 19, 7}, {288, 257, 7}, {40, 10, 5}};
  std::mt19937 rng(7);
  int incomplete = 0;
  for (int round = 0; round < 200; round++) {
    const Kind &kind = kinds[round % 5];
    // Random Huffman-shaped lengths up to 15 bits: split leaves at random.
    std::vector<int> depth{0};
    const size_t leaves = 1 + rng() % kind.n;
    while (depth.size() < leaves) {
      const size_t pick = rng() % depth.size();
      if (depth[pick] < 15) depth[pick]++, depth.push_back(depth[pick]);
    }
    if (depth.size() == 1) depth[0] = 1;
    std::vector<uint8_t> lengths(kind.n, 0);
    for (int d : depth) {
      unsigned v;
      do v = rng() % kind.n; while (lengths[v]);
      lengths[v] = uint8_t(d);
    }
    if (round % 3 == 0 && depth.size() > 1) lengths[rng() % kind.n] = 0;  // incomplete, or still complete
    const std::vector<int> as_int(lengths.begin(), lengths.end());
    const std::vector<uint32_t> codes = canonical(as_int);
    int kmax = 0;
    for (int l : as_int) kmax = std::max(kmax, l);
    // The oracle: (length, code bits in stream order) -> symbol.
    std::map<std::pair<int, uint32_t>, unsigned> symbol_of;
    for (unsigned v = 0; v < kind.n; v++) {
      uint32_t reversed = 0;
      for (int b = 0; b < lengths[v]; b++) reversed |= (codes[v] >> (lengths[v] - 1 - b) & 1) << b;
      if (lengths[v]) symbol_of[{lengths[v], reversed}] = v;
    }

    heap_init(uintptr_t(heap), uintptr_t(heap + sizeof heap));
    struct Args {
      const uint8_t *lengths;
      const Kind *kind;
      const uint16_t *bases, *extras;
      const DecodeEntry *set;
      unsigned width;
      int result;
    } args{lengths.data(), &kind, bases, extras, nullptr, kind.width, -1};
    ASSERT_EQ(gz_host_call(
                  [](void *a) {
                    auto *b = static_cast<Args *>(a);
                    b->result = dtab_build(b->lengths, b->kind->n, b->kind->s, b->bases, b->extras, &b->set,
                                           &b->width);
                  },
                  &args)
                  .status,
              GZ_HOST_OK);
    ASSERT_LE(args.result, 1) << "round " << round;
    ASSERT_NE(args.set, nullptr);
    bool seen_invalid = false;
    for (uint32_t pattern = 0; pattern < (1u << kmax); pattern++) {
      const DecodeEntry *p = args.set + (pattern & ((1u << args.width) - 1));
      unsigned dropped = 0;
      while (p->op > OP_LITERAL && p->op != OP_INVALID) {
        dropped += p->bits;
        p = p->next + ((pattern >> dropped) & ((1u << (p->op - 16)) - 1));
      }
      const unsigned total = dropped + p->bits;
      unsigned v = ~0u;
      for (int l = 1; l <= kmax && v == ~0u; l++) {
        auto it = symbol_of.find({l, pattern & ((1u << l) - 1)});
        if (it != symbol_of.end()) v = it->second;
      }
      if (v == ~0u) {
        // Only an incomplete code leaves patterns uncovered; its
        // placeholders are checked where they lie in the first table.
        ASSERT_TRUE(args.result == 1 || kmax == 1) << "round " << round << " pattern " << pattern;
        if (dropped == 0) ASSERT_EQ(p->op, OP_INVALID) << "round " << round << " pattern " << pattern;
        seen_invalid = true;
        continue;
      }
      ASSERT_EQ(total, lengths[v]) << "round " << round << " pattern " << pattern;
      if (v < kind.s) {
        ASSERT_EQ(p->op, v < 256 ? OP_LITERAL : OP_END) << "round " << round << " symbol " << v;
        ASSERT_EQ(p->value, v) << "round " << round;
      } else {
        ASSERT_EQ(p->op, extras[v - kind.s]) << "round " << round << " symbol " << v;
        ASSERT_EQ(p->value, bases[v - kind.s]) << "round " << round << " symbol " << v;
      }
    }
    EXPECT_EQ(seen_invalid, args.result == 1 || (kmax == 1 && symbol_of.size() == 1)) << "round " << round;
    incomplete += seen_invalid;
  }
  EXPECT_GT(incomplete, 10);  // the rounds cover incomplete codes too
}

}  // namespace
