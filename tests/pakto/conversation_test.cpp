// The conversation engine on hostile and overlapping input, without Java:
// each bound holds and counts what it drops; each overlap rule keeps the
// bytes it promises. Built with AddressSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine_harness.h"
#include "frames.h"

namespace {

constexpr int64_t MS = 1000000;

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

Bytes tcpFrame(const Bytes &src, const Bytes &dst, unsigned sport, unsigned dport, unsigned flags, uint32_t seq,
               const Bytes &data) {
  Ipv4Fields ip;
  ip.src = src;
  ip.dst = dst;
  TcpFields t;
  t.srcPort = sport;
  t.dstPort = dport;
  t.flags = flags;
  t.seq = seq;
  return ethernet(MAC_B, MAC_A, 0x0800, ipv4(ip, tcp(t, data)));
}

const Bytes A{10, 0, 0, 1}, B{10, 0, 0, 2};

// An IPv4 fragment of protocol 6 with the given identification.
Bytes fragment4(unsigned id, unsigned offset, bool more, const Bytes &chunk) {
  Ipv4Fields ip;
  ip.ident = id;
  ip.offset = offset / 8;
  ip.flags = more ? 1 : 0;
  return ethernet(MAC_B, MAC_A, 0x0800, ipv4(ip, chunk));
}

// An IPv6 fragment: fixed header, fragment header (next header 6), chunk.
Bytes fragment6(uint32_t id, unsigned offset, bool more, const Bytes &chunk) {
  Bytes f{6, 0};
  put16(f, offset | (more ? 1 : 0));
  put32(f, id);
  Ipv6Fields ip;
  ip.nextHeader = 44;
  return ethernet(MAC_B, MAC_A, 0x86DD, ipv6(ip, f + chunk));
}

std::string streamBytes(const Harness &h, int64_t stream, int dir) {
  std::string s;
  for (const Event &e : h.events) {
    if (e.type == EVENT_DATA && e.stream == stream && e.direction == dir) s += e.data;
  }
  return s;
}

int64_t gapBytes(const Harness &h, int dir) {
  int64_t n = 0;
  for (const Event &e : h.events) {
    if (e.type == EVENT_GAP && e.direction == dir) n += e.length;
  }
  return n;
}

TEST(Bounds, FragmentFloodStaysWithinTheFragmentMemory) {
  EngineSettings s = defaultSettings();
  s.values[SET_FRAGMENT_MEMORY] = 1 << 20;
  Harness h(s);
  const Bytes chunk = filled(1000);
  for (unsigned i = 0; i < 100000; i++) {
    Bytes f = i % 2 ? fragment4(i & 0xFFFF, 8 * (i % 50), true, chunk) : fragment6(i, 8 * (i % 50), true, chunk);
    h.frame(f.data(), static_cast<int>(f.size()), i * MS / 100);
  }
  EXPECT_LE(h.stat(STAT_FRAGMENT_BYTES_PEAK), 1 << 20);
  EXPECT_GT(h.stat(STAT_FRAGMENT_EVICTIONS), 90000);
  EXPECT_EQ(h.stat(STAT_DATAGRAMS_REASSEMBLED), 0);
  h.finish();
  // Every fragment is accounted for once the queues are gone.
  EXPECT_EQ(h.stat(STAT_FRAGMENTS_DROPPED), 100000);
  EXPECT_EQ(h.stat(STAT_FRAGMENT_BYTES_NOW), 0);
}

TEST(Bounds, SynFloodEvictsTheLeastRecentlyActive) {
  EngineSettings s = defaultSettings();
  s.values[SET_MAX_FLOWS] = 1000;
  Harness h(s);
  for (unsigned i = 0; i < 50000; i++) {
    Bytes f = tcpFrame({10, 9, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)}, B, 1024 + i % 60000, 80, 0x02, i, {});
    h.frame(f.data(), static_cast<int>(f.size()), i * MS);
  }
  EXPECT_EQ(h.stat(STAT_FLOWS_NOW), 1000);
  EXPECT_EQ(h.stat(STAT_FLOW_EVICTIONS), 49000);
  EXPECT_LE(h.engine.flows.size(), 1000u);
  size_t evicted = 0;
  for (const Event &e : h.events) evicted += e.type == EVENT_FLOW_END && e.reason == END_EVICTED;
  EXPECT_EQ(evicted, 49000u);
}

TEST(Bounds, HugeHoleIsReportedAsAGapAtThePerStreamBound) {
  EngineSettings s = defaultSettings();
  s.values[SET_HELD_PER_STREAM] = 64 << 10;
  Harness h(s);
  std::vector<Bytes> frames{tcpFrame(A, B, 1000, 80, 0x02, 100, {}), tcpFrame(A, B, 1000, 80, 0x10, 101, text("head"))};
  // A billion bytes later, more than the bound holds.
  for (uint32_t i = 0; i < 80; i++) frames.push_back(tcpFrame(A, B, 1000, 80, 0x10, 105 + 1000000000u + i * 1000, filled(1000, static_cast<uint8_t>(i))));
  for (size_t i = 0; i < frames.size(); i++) h.frame(frames[i].data(), static_cast<int>(frames[i].size()), static_cast<int64_t>(i) * MS);
  EXPECT_EQ(gapBytes(h, 0), 1000000000);
  EXPECT_EQ(h.stat(STAT_GAPS), 1);
  EXPECT_LE(h.stat(STAT_HELD_BYTES_PEAK), 64 << 10);
  h.finish();
  const std::string bytes = streamBytes(h, 0, 0);
  ASSERT_EQ(bytes.size(), 4u + 80 * 1000);
  EXPECT_EQ(bytes.substr(0, 4), "head");
  EXPECT_EQ(static_cast<uint8_t>(bytes[4 + 79 * 1000]), 79);  // every later segment, in order
}

TEST(Bounds, TotalHeldBytesEvictTheOldestHolder) {
  EngineSettings s = defaultSettings();
  s.values[SET_HELD_TOTAL] = 100 << 10;
  Harness h(s);
  for (unsigned c = 0; c < 50; c++) {
    const Bytes syn = tcpFrame(A, B, 2000 + c, 80, 0x02, 0, {});
    h.frame(syn.data(), static_cast<int>(syn.size()), c * MS);
    for (unsigned k = 0; k < 4; k++) {
      const Bytes f = tcpFrame(A, B, 2000 + c, 80, 0x10, 1001 + k * 1000, filled(1000));
      h.frame(f.data(), static_cast<int>(f.size()), c * MS);
    }
  }
  EXPECT_LE(h.stat(STAT_HELD_BYTES_PEAK), (100 << 10) + 1000 + HELD_OVERHEAD);
  EXPECT_GT(h.stat(STAT_HELD_EVICTIONS), 0);
  EXPECT_EQ(h.stat(STAT_GAP_BYTES), h.stat(STAT_HELD_EVICTIONS) * 1000);
}

TEST(Overlaps, Ipv4KeepsTheFirstDataIpv6DropsTheDatagram) {
  Harness h(defaultSettings());
  TcpFields t;
  t.flags = 0x18;
  t.seq = 1;
  const Bytes segment = tcp(t, text(std::string(40, 'a')));  // 20 + 40 bytes
  Bytes forged = segment;
  std::fill(forged.begin() + 24, forged.end(), 'X');
  const Bytes syn = tcpFrame({10, 0, 0, 1}, {10, 0, 0, 2}, 40000, 80, 0x02, 0, {});
  h.frame(syn.data(), static_cast<int>(syn.size()), 0);
  for (const Bytes &f : {fragment4(7, 0, true, Bytes(segment.begin(), segment.begin() + 32)),
                         fragment4(7, 24, true, Bytes(forged.begin() + 24, forged.begin() + 48)),
                         fragment4(7, 48, false, Bytes(segment.begin() + 48, segment.end()))}) {
    h.frame(f.data(), static_cast<int>(f.size()), MS);
  }
  EXPECT_EQ(h.stat(STAT_DATAGRAMS_REASSEMBLED), 1);
  EXPECT_EQ(streamBytes(h, 0, 0), std::string(12, 'a') + std::string(16, 'X') + std::string(12, 'a'));

  for (const Bytes &f : {fragment6(9, 0, true, Bytes(segment.begin(), segment.begin() + 32)),
                         fragment6(9, 24, true, Bytes(segment.begin() + 24, segment.begin() + 48)),
                         fragment6(9, 48, false, Bytes(segment.begin() + 48, segment.end()))}) {
    h.frame(f.data(), static_cast<int>(f.size()), 2 * MS);
  }
  EXPECT_EQ(h.stat(STAT_FRAGMENT_OVERLAPS), 1);
  EXPECT_EQ(h.stat(STAT_DATAGRAMS_REASSEMBLED), 1);
  EXPECT_EQ(h.stat(STAT_FRAGMENTS_DROPPED), 3);  // the two before the overlap and the one after
}

TEST(Overlaps, TcpTheFirstCopyWins) {
  Harness h(defaultSettings());
  const std::vector<Bytes> frames{
      tcpFrame(A, B, 1000, 80, 0x02, 0, {}),
      tcpFrame(A, B, 1000, 80, 0x10, 101, text(std::string(100, 'a'))),   // bytes 100-199, early
      tcpFrame(A, B, 1000, 80, 0x10, 51, text(std::string(100, 'b'))),    // 50-149: only 50-99 are new
      tcpFrame(A, B, 1000, 80, 0x10, 1, text(std::string(100, 'c'))),     // 0-99: only 0-49 are new
      tcpFrame(A, B, 1000, 80, 0x10, 1, text(std::string(200, 'd'))),     // all old
  };
  for (const Bytes &f : frames) h.frame(f.data(), static_cast<int>(f.size()), 0);
  EXPECT_EQ(streamBytes(h, 0, 0), std::string(50, 'c') + std::string(50, 'b') + std::string(100, 'a'));
  EXPECT_EQ(h.stat(STAT_DUPLICATE_BYTES), 50 + 50 + 200);
}

TEST(Streams, SequenceWrapAndPortReuse) {
  Harness h(defaultSettings());
  const uint32_t isn = 0xFFFFFFF0u;
  const std::vector<Bytes> frames{
      tcpFrame(A, B, 1000, 80, 0x02, isn, {}),
      tcpFrame(A, B, 1000, 80, 0x18, isn + 1, text("0123456789")),
      tcpFrame(A, B, 1000, 80, 0x18, isn + 11, text("abcdefghij")),  // across 2^32
      tcpFrame(A, B, 1000, 80, 0x11, isn + 21, {}),
      tcpFrame(B, A, 80, 1000, 0x11, 5000, {}),
      tcpFrame(A, B, 1000, 80, 0x02, 77, {}),  // the same ports again: stream 1
      tcpFrame(A, B, 1000, 80, 0x18, 78, text("again")),
  };
  for (const Bytes &f : frames) h.frame(f.data(), static_cast<int>(f.size()), 0);
  EXPECT_EQ(streamBytes(h, 0, 0), "0123456789abcdefghij");
  EXPECT_EQ(streamBytes(h, 1, 0), "again");
  ASSERT_GE(h.events.size(), 1u);
  int ends = 0;
  for (const Event &e : h.events) ends += e.type == EVENT_STREAM_END && e.stream == 0 && e.reason == END_FIN;
  EXPECT_EQ(ends, 1);
}

TEST(Streams, CutSegmentsAndAcknowledgedHolesBecomeGapsAtOnce) {
  Harness h(defaultSettings());
  Bytes ahead = tcpFrame(A, B, 1000, 80, 0x18, 111, text("bbbbbbbbbb"));  // bytes 10-19, 5 of them captured
  TcpFields ack;
  ack.srcPort = 80;
  ack.dstPort = 1000;
  ack.flags = 0x10;
  ack.seq = 500;
  ack.ack = 141;  // B has bytes 0-39 of A
  Ipv4Fields back;
  back.src = B;
  back.dst = A;
  const std::vector<Bytes> frames{tcpFrame(A, B, 1000, 80, 0x02, 100, {}), tcpFrame(A, B, 1000, 80, 0x18, 101, text("aaaaaaaaaa")),
                                  tcpFrame(A, B, 1000, 80, 0x18, 121, text("ccc")),
                                  tcpFrame(A, B, 1000, 80, 0x18, 131, text("dddddddddd")),  // after a hole of 7
                                  ethernet(MAC_A, MAC_B, 0x0800, ipv4(back, tcp(ack, {})))};
  h.frame(frames[0].data(), static_cast<int>(frames[0].size()), 0);
  h.frame(ahead.data(), static_cast<int>(ahead.size()) - 5, MS, 1, 5);
  for (size_t i = 1; i < frames.size(); i++) h.frame(frames[i].data(), static_cast<int>(frames[i].size()), static_cast<int64_t>(i + 1) * MS);
  std::vector<std::string> seen;
  for (const Event &e : h.events) {
    if (e.type == EVENT_DATA || e.type == EVENT_GAP) {
      seen.push_back(std::to_string(e.offset) + "+" + std::to_string(e.length) + (e.type == EVENT_GAP ? " gap " + std::to_string(e.reason) : ""));
    }
  }
  // The cut rest is a gap once the bytes before it are in; the ACK past the hole ends the wait for it.
  const std::vector<std::string> expected{"0+10", "10+5", "15+5 gap " + std::to_string(GAP_CUT), "20+3",
                                          "23+7 gap " + std::to_string(GAP_MISSING), "30+10"};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(h.stat(STAT_CUT_SEGMENTS), 1);
  EXPECT_EQ(h.stat(STAT_CUT_BYTES), 5);
  EXPECT_EQ(h.stat(STAT_HELD_BYTES_NOW), 0);
}

TEST(BadInput, MalformedHeadersAreCountedAndIgnored) {
  Harness h(defaultSettings());
  struct Case {
    const char *name;
    Bytes frame;
  };
  Ipv4Fields shortTotal;
  shortTotal.totalLength = 10;
  Ipv4Fields fragTooLong;
  fragTooLong.offset = 8190;  // 65520 + data > 65535
  fragTooLong.flags = 1;
  TcpFields badOffset;
  const std::vector<Case> cases{
      {"IPv4 total length below its header", ethernet(MAC_B, MAC_A, 0x0800, ipv4(shortTotal, tcp(badOffset, {})))},
      {"fragment beyond the largest datagram", ethernet(MAC_B, MAC_A, 0x0800, ipv4(fragTooLong, filled(64)))},
      {"non-last fragment of 5 bytes", fragment4(3, 0, true, filled(5))},
      {"empty non-last IPv6 fragment", fragment6(3, 0, true, {})},
      {"TCP header cut", tcpFrame(A, B, 1, 2, 0x02, 0, {})},
  };
  for (const Case &c : cases) {
    const int64_t before = h.stat(STAT_MALFORMED) + h.stat(STAT_FRAGMENTS_DROPPED);
    const int length = std::string(c.name) == "TCP header cut" ? 14 + 20 + 10 : static_cast<int>(c.frame.size());
    h.frame(c.frame.data(), length, 0);
    EXPECT_GT(h.stat(STAT_MALFORMED) + h.stat(STAT_FRAGMENTS_DROPPED), before) << c.name;
  }
  EXPECT_EQ(h.stat(STAT_STREAMS), 0);
}

// IP in IP nested to the bound opens to the TCP inside; one layer more is
// left closed, counted, and keyed by the deepest IP header opened.
TEST(Tunnels, NestingBeyondTheBoundIsCounted) {
  Harness h(defaultSettings());
  auto nested = [](int layers, uint32_t seq) {
    TcpFields t;
    t.seq = seq;
    Ipv4Fields inner;
    inner.src = {10, 1, 0, 1};
    Bytes packet = ipv4(inner, tcp(t, text("inside")));
    for (int i = 0; i < layers; i++) {
      Ipv4Fields outer;
      outer.protocol = 4;
      outer.src = {192, 0, 2, static_cast<uint8_t>(i)};
      packet = ipv4(outer, packet);
    }
    return ethernet(MAC_B, MAC_A, 0x0800, packet);
  };
  const Bytes deep = nested(MAX_TUNNELS, 100), deeper = nested(MAX_TUNNELS + 1, 200);
  h.frame(deep.data(), static_cast<int>(deep.size()), 0);
  EXPECT_EQ(h.stat(STAT_STREAMS), 1);
  EXPECT_EQ(h.stat(STAT_TUNNELED), 1);
  EXPECT_EQ(h.stat(STAT_NESTING_LIMIT), 0);
  h.frame(deeper.data(), static_cast<int>(deeper.size()), MS);
  EXPECT_EQ(h.stat(STAT_NESTING_LIMIT), 1);
  EXPECT_EQ(h.stat(STAT_STREAMS), 1);
  EXPECT_EQ(h.stat(STAT_FLOWS), 2);  // the protocol-4 flow of the deepest header opened
  h.finish();
  EXPECT_EQ(streamBytes(h, 0, 0), "inside");
}

// A GRE packet cut into IPv4 fragments is opened once it is whole.
TEST(Tunnels, FragmentedOuterPacketIsOpenedWhenWhole) {
  Harness h(defaultSettings());
  TcpFields t;
  t.flags = 0x18;
  Ipv4Fields inner;
  inner.src = {10, 1, 0, 1};
  const Bytes data = filled(3000, 7);
  const Bytes gre = Bytes{0x00, 0x00, 0x08, 0x00} + ipv4(inner, tcp(t, data));
  for (const unsigned offset : {0u, 1480u}) {
    Ipv4Fields outer;
    outer.protocol = 47;
    outer.ident = 99;
    outer.offset = offset / 8;
    outer.flags = offset == 0 ? 1 : 0;
    const size_t end = offset == 0 ? 1480 : gre.size();
    const Bytes frame = ethernet(MAC_B, MAC_A, 0x0800, ipv4(outer, Bytes(gre.begin() + offset, gre.begin() + end)));
    h.frame(frame.data(), static_cast<int>(frame.size()), 0);
  }
  EXPECT_EQ(h.stat(STAT_DATAGRAMS_REASSEMBLED), 1);
  EXPECT_EQ(h.stat(STAT_TUNNELED), 1);
  EXPECT_EQ(h.stat(STAT_STREAMS), 1);
  EXPECT_EQ(streamBytes(h, 0, 0), std::string(data.begin(), data.end()));
}

// An IPv4 total length of 0 is an offloaded segment: its bytes are the
// captured ones; above 64 KiB (BIG TCP) they come in records of at most 64 KiB.
TEST(Offload, TotalLengthZeroTakesTheCapturedBytes) {
  Harness h(defaultSettings());
  Ipv4Fields ip;
  ip.totalLength = 0;
  TcpFields t;
  t.flags = 0x18;
  Bytes sent;
  for (const size_t size : {3000u, 150000u}) {
    t.seq = 1 + static_cast<uint32_t>(sent.size());
    const Bytes data = filled(size, static_cast<uint8_t>(size));
    const Bytes frame = ethernet(MAC_B, MAC_A, 0x0800, ipv4(ip, tcp(t, data)));
    h.frame(frame.data(), static_cast<int>(frame.size()), 0);
    sent = sent + data;
  }
  EXPECT_EQ(h.stat(STAT_OFFLOAD_FRAMES), 1);
  EXPECT_EQ(h.stat(STAT_JUMBO_FRAMES), 1);
  EXPECT_EQ(h.stat(STAT_MALFORMED), 0);
  EXPECT_EQ(streamBytes(h, 0, 0), std::string(sent.begin(), sent.end()));
  for (const Event &e : h.events) EXPECT_LE(e.length, 65536);
}

}  // namespace
