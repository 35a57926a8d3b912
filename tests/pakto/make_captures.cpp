// Writes the capture files of the tests (and the shipped demo capture) with
// libpcap's dumper: make_captures DIR writes every file into DIR;
// make_captures --demo FILE writes the demo capture.
#include <pcap/pcap.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "frames.h"

namespace {

const Bytes IP_A{10, 0, 0, 1}, IP_B{10, 0, 0, 2};

Frame eth4(const Ipv4Fields &f, const Bytes &payload) { return {ethernet(MAC_B, MAC_A, 0x0800, ipv4(f, payload))}; }
Frame eth6(const Ipv6Fields &f, const Bytes &payload) { return {ethernet(MAC_B, MAC_A, 0x86DD, ipv6(f, payload))}; }
Bytes pad60(Bytes frame) {
  if (frame.size() < 60) frame.resize(60, 0);
  return frame;
}
Ipv4Fields proto(unsigned p) {
  Ipv4Fields f;
  f.protocol = p;
  return f;
}
Ipv6Fields next(unsigned h) {
  Ipv6Fields f;
  f.nextHeader = h;
  return f;
}
// An extension header of `size` bytes (a multiple of 8) with next header `nh`.
Bytes extension(unsigned nh, size_t size, uint8_t fill = 0x11) {
  Bytes out{static_cast<uint8_t>(nh), static_cast<uint8_t>(size / 8 - 1)};
  for (size_t i = 2; i < size; i++) out.push_back(static_cast<uint8_t>(fill + i));
  return out;
}
Bytes fragmentHeader(unsigned nh, unsigned offsetBytes, bool more, uint32_t id) {
  Bytes out{static_cast<uint8_t>(nh), 0};
  put16(out, (offsetBytes & 0xFFF8) | (more ? 1 : 0));
  put32(out, id);
  return out;
}
// The IPv4 header and 8 bytes of a UDP datagram that an ICMP error quotes.
Bytes quoted() {
  Ipv4Fields f = proto(17);
  f.src = {192, 168, 1, 5};
  f.dst = {192, 168, 1, 9};
  f.ident = 0x0777;
  return ipv4(f, udp(5000, 53, filled(20)));  // cut to 28 bytes by the caller
}
Bytes first(const Bytes &bytes, size_t count) { return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(count)); }

// The frames of the decoding tests; the Java tests refer to them by index.
Capture rows() {
  Capture c{"rows.pcap", DLT_EN10MB, {}};
  {  // 0: TCP over IPv4, every field distinctive, IPv4 and TCP options
    Ipv4Fields f;
    f.tos = 0xB5;
    f.flags = 2;
    f.ident = 0xABCD;
    f.ttl = 200;
    f.options = {0x01, 0x01, 0x01, 0x00};
    TcpFields t;
    t.srcPort = 443;
    t.dstPort = 51000;
    t.seq = 0xF0000001u;
    t.ack = 0x80000002u;
    t.flags = 0xE9;
    t.window = 0xFFFF;
    t.urgent = 0x8001;
    t.options = {2, 4, 0x05, 0xb4, 1, 1, 4, 2, 1, 3, 3, 7};
    c.frames.push_back(eth4(f, tcp(t, filled(10, 0x30))));
  }
  {  // 1: UDP over IPv4, first fragment (more-fragments set, offset 0)
    Ipv4Fields f = proto(17);
    f.flags = 1;
    f.tos = 0x4A;
    c.frames.push_back(eth4(f, udp(53, 65535, filled(12, 0x40))));
  }
  c.frames.push_back(eth4(proto(1), icmp(8, 0, 0x01020304, {0x61, 0x62, 0x63})));                      // 2: echo
  c.frames.push_back({pad60(ethernet(Bytes(6, 0xff), MAC_A, 0x0806, arp(1, MAC_A, IP_A, Bytes(6, 0), IP_B)))});  // 3
  c.frames.push_back({pad60(ethernet(MAC_B, MAC_A, 0x0800, ipv4(Ipv4Fields{}, tcp(TcpFields{}, {}))))});  // 4: padded TCP
  c.frames.push_back(eth4(proto(89), filled(100)));                                                       // 5: plain IP
  {  // 6: a later fragment of a UDP datagram
    Ipv4Fields f = proto(17);
    f.offset = 185;
    c.frames.push_back(eth4(f, filled(40)));
  }
  c.frames.push_back({ethernet(MAC_B, MAC_A, 0x8100, Bytes{0, 5, 0x08, 0x00} + ipv4(proto(17), udp(1, 2, {})))});  // 7: VLAN
  c.frames.push_back({pad60(ethernet(MAC_B, MAC_A, 0x002E, filled(46)))});                                   // 8: 802.3
  c.frames.push_back({pad60(ethernet(MAC_B, MAC_A, 0x8035, arp(4, MAC_A, IP_A, MAC_B, IP_B)))});             // 9: RARP
  {  // 10: IPv6 with hop-by-hop, fragment and TCP
    Ipv6Fields f = next(0);
    f.trafficClass = 0xA5;
    f.flowLabel = 0x123;
    f.hopLimit = 255;
    c.frames.push_back(eth6(f, extension(44, 8) + fragmentHeader(6, 0x1238, true, 0x89ABCDEF) + tcp(TcpFields{}, filled(5))));
  }
  {  // 11: IPv6 with routing (two addresses), destination options, UDP
    Bytes routing{60, 4, 0, 1};
    routing = routing + Bytes(4, 0) + filled(16, 0xA0) + filled(16, 0xC0);
    c.frames.push_back(eth6(next(43), routing + extension(17, 16) + udp(7, 9, filled(4))));
  }
  {  // 12: IPv6 with an authentication header over ICMPv6
    Bytes ah{58, 4, 0, 0};
    put32(ah, 0x00000100);
    put32(ah, 0x00000007);
    ah = ah + filled(12, 0xE0);
    c.frames.push_back(eth6(next(51), ah + Bytes{128, 0, 0, 0, 0, 1, 0, 1}));
  }
  c.frames.push_back(eth6(next(50), filled(24)));                                  // 13: ESP
  c.frames.push_back(eth6(next(60), extension(59, 8) + filled(8)));                // 14: no next header
  c.frames.push_back(eth4(proto(1), icmp(11, 0, 0, first(quoted(), 28))));        // 15: 36-byte time exceeded
  c.frames.push_back(eth4(proto(1), icmp(11, 0, 0, first(quoted(), 27))));        // 16: 35 bytes
  c.frames.push_back(eth4(proto(1), icmp(5, 1, 0x0A0000FE, first(quoted(), 28))));  // 17: redirect
  c.frames.push_back(eth4(proto(1), icmp(3, 4, 1400, first(quoted(), 28))));         // 18: unreachable, mtu
  {  // 19: timestamp reply
    Bytes body;
    put32(body, 1000);
    put32(body, 0x80000000u);
    put32(body, 3000);
    c.frames.push_back(eth4(proto(1), icmp(14, 0, 0x00050006, body)));
  }
  {  // 20: address mask reply
    Bytes body;
    put32(body, 0xFFFFFF00u);
    c.frames.push_back(eth4(proto(1), icmp(18, 0, 0x00070008, body)));
  }
  c.frames.push_back(eth4(proto(1), icmp(9, 0, 0x0102ABCD, filled(8))));  // 21: router advertisement
  {  // 22: TCP captured with a snapshot length of 40
    Frame f = eth4(Ipv4Fields{}, tcp(TcpFields{}, filled(26)));
    f.caplen = 40;
    c.frames.push_back(f);
  }
  {  // 23: time stamp beyond 2^31 seconds
    Frame f = eth4(proto(17), udp(1, 2, {}));
    f.sec = 3000000000LL;
    f.usec = 999999;
    c.frames.push_back(f);
  }
  c.frames.push_back(eth6(next(58), Bytes{128, 0, 0, 0, 0, 1, 0, 1}));  // 24: ICMPv6 without extension headers
  return c;
}

// Malformed and extreme frames: none may crash or make a decoder read past
// the captured bytes (the sanitizer job copies every frame into a block of
// exactly caplen bytes).
Capture bad() {
  Capture c{"bad.pcap", DLT_EN10MB, {}};
  const Bytes full6 = ethernet(MAC_B, MAC_A, 0x86DD,
                               ipv6(next(0), extension(43, 8) + Bytes{60, 4, 0, 1, 0, 0, 0, 0} + filled(32) +
                                                 extension(51, 8) + Bytes{44, 2, 0, 0, 0, 0, 0, 9, 0, 0, 0, 1} +
                                                 Bytes(4, 0xAA) + fragmentHeader(6, 0, false, 5) +
                                                 tcp(TcpFields{{}, {}, {}, {}, {}, {}, {}, Bytes(12, 1)}, filled(9))));
  Ipv4Fields withOptions;
  withOptions.options = Bytes(8, 1);
  TcpFields tcpOptions;
  tcpOptions.options = Bytes(20, 1);
  const Bytes full4 = ethernet(MAC_B, MAC_A, 0x0800, ipv4(withOptions, tcp(tcpOptions, filled(7))));
  const Bytes fullIcmp = ethernet(MAC_B, MAC_A, 0x0800, ipv4(proto(1), icmp(12, 0, 0, first(quoted(), 28))));
  const Bytes fullArp = ethernet(MAC_B, MAC_A, 0x0806, arp(2, MAC_A, IP_A, MAC_B, IP_B));
  // Every prefix of these frames, from 0 bytes to the whole frame.
  for (const Bytes *frame : {&full6, &full4, &fullIcmp, &fullArp}) {
    for (size_t cut = 0; cut <= frame->size(); cut++) c.frames.push_back({first(*frame, cut)});
  }
  auto ihl = [](int words) {
    Ipv4Fields f;
    f.ihl = words;
    return f;
  };
  c.frames.push_back({ethernet(MAC_B, MAC_A, 0x0800, ipv4(ihl(3), tcp(TcpFields{}, {})))});   // IHL below 5
  c.frames.push_back({ethernet(MAC_B, MAC_A, 0x0800, ipv4(ihl(0), tcp(TcpFields{}, {})))});
  c.frames.push_back({ethernet(MAC_B, MAC_A, 0x0800, ipv4(ihl(15), Bytes(10, 0)))});           // IHL past the frame
  Ipv4Fields longTotal;
  longTotal.totalLength = 65535;
  c.frames.push_back({pad60(ethernet(MAC_B, MAC_A, 0x0800, ipv4(longTotal, tcp(TcpFields{}, {}))))});
  Ipv4Fields shortTotal;
  shortTotal.totalLength = 10;
  c.frames.push_back({ethernet(MAC_B, MAC_A, 0x0800, ipv4(shortTotal, tcp(TcpFields{}, filled(4))))});
  Ipv4Fields shortIcmp = proto(1);
  shortIcmp.totalLength = 24;
  c.frames.push_back({ethernet(MAC_B, MAC_A, 0x0800, ipv4(shortIcmp, icmp(13, 0, 0, filled(12))))});
  {
    Bytes t = tcp(TcpFields{}, {});
    t[12] = 0xF0;  // data offset 15: 60 bytes announced, 20 present
    c.frames.push_back({ethernet(MAC_B, MAC_A, 0x0800, ipv4(Ipv4Fields{}, t))});
    t[12] = 0x20;  // data offset 2
    c.frames.push_back({ethernet(MAC_B, MAC_A, 0x0800, ipv4(Ipv4Fields{}, t))});
  }
  {
    Bytes a = arp(1, MAC_A, IP_A, MAC_B, IP_B);
    a[4] = 255;  // hardware length far past the frame
    c.frames.push_back({pad60(ethernet(MAC_B, MAC_A, 0x0806, a))});
  }
  c.frames.push_back({ethernet(MAC_B, MAC_A, 0x86DD, ipv6(next(0), Bytes{6, 255} + Bytes(30, 0)))});  // long hop-by-hop
  {
    Ipv6Fields zero = next(60);
    zero.payloadLength = 0;
    c.frames.push_back({ethernet(MAC_B, MAC_A, 0x86DD, ipv6(zero, extension(17, 8) + udp(1, 2, filled(8))))});
  }
  c.frames.push_back({ethernet(MAC_B, MAC_A, 0x86DD, ipv6(next(51), Bytes{6, 0} + Bytes(6, 0) + tcp(TcpFields{}, {})))});  // AH of 8 bytes
  {  // ICMP error quoting an IPv4 header whose length runs past the message
    Bytes q = first(quoted(), 28);
    q[0] = 0x4F;
    c.frames.push_back({ethernet(MAC_B, MAC_A, 0x0800, ipv4(proto(1), icmp(3, 1, 0, q)))});
  }
  {  // a routing header whose addresses would run past a short header
    Bytes routing{17, 1, 0, 1, 0, 0, 0, 0};
    routing = routing + filled(8);
    c.frames.push_back({ethernet(MAC_B, MAC_A, 0x86DD, ipv6(next(43), routing + udp(3, 4, {})))});
  }
  {  // 65535-byte frames: a UDP datagram filling the largest IPv4 packet, and the same cut by caplen
    Ipv4Fields f = proto(17);
    Bytes frame = ethernet(MAC_B, MAC_A, 0x0800, ipv4(f, udp(9, 9, filled(65535 - 14 - 20 - 8))));
    c.frames.push_back({frame});
    Ipv4Fields max = proto(17);
    Bytes frame2 = ethernet(MAC_B, MAC_A, 0x0800, ipv4(max, udp(9, 9, filled(65535 - 20 - 8))));
    c.frames.push_back({frame2});
  }
  return c;
}

Capture single(const char *name, int linktype, const Bytes &frame) { return {name, linktype, {{frame}}}; }

// Network packets carried by the links that only the batch view knows.
std::vector<Bytes> inner() {
  return {ipv4(proto(17), udp(1000, 2000, filled(6))), ipv6(next(6), tcp(TcpFields{}, filled(3))),
          ipv6(next(58), icmp(128, 0, 0x00070009, filled(4))), arp(1, MAC_A, IP_A, MAC_B, IP_B)};
}
unsigned etherType(const Bytes &packet) {
  if (packet.size() == 28) return 0x0806;
  return (packet[0] >> 4) == 6 ? 0x86DD : 0x0800;
}

// VLAN-tagged Ethernet: one 802.1Q tag (VLAN 100, priority 5), then an
// 802.1ad tag over an 802.1Q one (VLAN 200 in 300).
Capture vlan() {
  Capture c{"vlan.pcap", DLT_EN10MB, {}};
  for (const Bytes &p : inner()) {
    Bytes one{0xA0, 0x64};
    put16(one, etherType(p));
    c.frames.push_back({ethernet(MAC_B, MAC_A, 0x8100, one + p)});
    Bytes two{0x01, 0x2C, 0x81, 0x00, 0x00, 0xC8};
    put16(two, etherType(p));
    c.frames.push_back({ethernet(MAC_B, MAC_A, 0x88A8, two + p)});
  }
  return c;
}

// Linux cooked captures, as capture on the "any" device gives them.
Capture sll() {
  Capture c{"sll.pcap", DLT_LINUX_SLL, {}};
  for (const Bytes &p : inner()) {
    Bytes h;
    put16(h, 4);  // sent by us
    put16(h, 1);  // ARPHRD_ETHER
    put16(h, 6);
    h = h + MAC_A + Bytes{0, 0};
    put16(h, etherType(p));
    c.frames.push_back({h + p});
  }
  return c;
}
Capture sll2() {
  Capture c{"sll2.pcap", DLT_LINUX_SLL2, {}};
  for (const Bytes &p : inner()) {
    Bytes h;
    put16(h, etherType(p));
    put16(h, 0);
    put32(h, 1);  // interface index
    put16(h, 1);  // ARPHRD_ETHER
    h = h + Bytes{0, 6} + MAC_A + Bytes{0, 0};
    c.frames.push_back({h + p});
  }
  return c;
}

// BSD null link: the address family in the capturing host's order (here
// little-endian: AF_INET 2, and Darwin's AF_INET6 30).
Capture null() {
  Capture c{"null.pcap", DLT_NULL, {}};
  for (const Bytes &p : inner()) {
    if (p.size() == 28) continue;  // no ARP on a null link
    c.frames.push_back({Bytes{static_cast<uint8_t>((p[0] >> 4) == 6 ? 30 : 2), 0, 0, 0} + p});
  }
  return c;
}

// Frames of the wider links whose lines print the wire length or an
// announced length: an unknown type behind a VLAN tag, an ICMPv6 echo cut
// by the snapshot length, an unknown cooked protocol and null family.
Capture vlanOther() {
  Capture c{"vlan_other.pcap", DLT_EN10MB, {}};
  Frame unknown{ethernet(MAC_B, MAC_A, 0x8100, Bytes{0x00, 0x07, 0x88, 0xB5} + filled(40))};
  unknown.caplen = 30;
  c.frames.push_back(unknown);
  Frame echo{ethernet(MAC_B, MAC_A, 0x8100, Bytes{0x00, 0x07, 0x86, 0xDD} +
                                                ipv6(next(58), icmp(128, 0, 0x00070009, filled(100))))};
  echo.caplen = 14 + 4 + 40 + 8 + 4;
  c.frames.push_back(echo);
  return c;
}
Capture sllOther() {
  Bytes h{0, 0, 0, 1, 0, 6};
  h = h + MAC_A + Bytes{0, 0, 0x88, 0xB5};
  return single("sll_other.pcap", DLT_LINUX_SLL, h + filled(20));
}
Capture nullOther() { return single("null_other.pcap", DLT_NULL, Bytes{99, 0, 0, 0} + filled(20)); }

// A short tour of what the decoders know, for ./kit demo.
Capture demo() {
  Capture c = rows();
  c.name = "demo.pcap";
  Capture b = bad();
  // A few of the malformed frames as well: truncated IPv6, IHL below 5.
  c.frames.push_back(b.frames[60]);
  c.frames.push_back(b.frames[b.frames.size() - 16]);
  int64_t t = 1767225600;  // 2026-01-01
  for (size_t i = 0; i < c.frames.size(); i++) {
    c.frames[i].sec = t;
    c.frames[i].usec = static_cast<int>(i * 1000);
  }
  return c;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && std::strcmp(argv[1], "--demo") == 0) return writeCapture(demo(), argv[2]) ? 0 : 1;
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_captures DIR | make_captures --demo FILE\n");
    return 2;
  }
  const std::string dir = argv[1];
  const Capture captures[] = {
      rows(),
      bad(),
      single("tokenring.pcap", DLT_IEEE802,
             Bytes(20, 0x5A) + Bytes{0x08, 0x00} + ipv4(proto(17), udp(1000, 2000, filled(6)))),
      single("rawip.pcap", DLT_RAW, ipv4(proto(17), udp(1000, 2000, filled(6)))),
      single("unknown.pcap", DLT_USER0, filled(30)),
      {"empty.pcap", DLT_EN10MB, {}},
      vlan(),
      sll(),
      sll2(),
      null(),
      vlanOther(),
      sllOther(),
      nullOther(),
  };
  for (const Capture &capture : captures) {
    if (!writeCapture(capture, dir + "/" + capture.name)) return 1;
  }
  return 0;
}
