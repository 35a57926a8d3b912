// Tests of the DNS analyser: the decoder on hand-built messages (every
// common type, compression, EDNS0, names that loop or overrun), DNS over TCP
// framing, and the engine handing it UDP and TCP on port 53.
#include <gtest/gtest.h>

#include "analysers/analysers.h"
#include "analysers/dns.h"
#include "engine_harness.h"
#include "frames.h"
#include "message_fields.h"

namespace {

// A name in wire form from dotted text ("" is the root).
Bytes name(const std::string &dotted) {
  Bytes out;
  size_t start = 0;
  while (start < dotted.size()) {
    size_t dot = dotted.find('.', start);
    if (dot == std::string::npos) dot = dotted.size();
    out.push_back(static_cast<uint8_t>(dot - start));
    out.insert(out.end(), dotted.begin() + static_cast<long>(start), dotted.begin() + static_cast<long>(dot));
    start = dot + 1;
  }
  out.push_back(0);
  return out;
}

Bytes header(unsigned id, unsigned flags, unsigned qd, unsigned an, unsigned ns, unsigned ar) {
  Bytes h;
  put16(h, id);
  put16(h, flags);
  put16(h, qd);
  put16(h, an);
  put16(h, ns);
  put16(h, ar);
  return h;
}

Bytes question(const Bytes &n, unsigned type, unsigned klass = 1) {
  Bytes q = n;
  put16(q, type);
  put16(q, klass);
  return q;
}

Bytes record(const Bytes &n, unsigned type, uint32_t ttl, const Bytes &data, unsigned klass = 1) {
  Bytes r = n;
  put16(r, type);
  put16(r, klass);
  put32(r, ttl);
  put16(r, static_cast<unsigned>(data.size()));
  return r + data;
}

const Bytes AT_QNAME{0xC0, 0x0C};  // pointer to the question's name, just after the header

Message decode(const Bytes &m) {
  MessageFields f;
  dnsDecode(m.data(), m.size(), f);
  return {MSG_DNS, 0, parseFields(f.bytes.data(), f.bytes.size())};
}

// The F_DNS_DATA texts in order.
std::vector<std::string> datas(const Message &m) { return m.all(F_DNS_DATA); }

TEST(Dns, EveryCommonTypeDecodedWithCompression) {
  Bytes mx{0x00, 0x0A};
  mx = mx + name("mail") ;
  mx.pop_back();  // "mail" then a pointer to example.com
  mx = mx + AT_QNAME;
  Bytes soa = name("ns1.example.com") + name("admin.example.com");
  for (uint32_t v : {2024010101u, 7200u, 3600u, 1209600u, 300u}) put32(soa, v);
  Bytes srv{0, 10, 0, 20, 0x14, 0x95};
  srv = srv + AT_QNAME;
  Bytes txt{5, 'h', 'e', 'l', 'l', 'o', 3, 'a', '"', 'b'};
  Bytes caa{0, 5, 'i', 's', 's', 'u', 'e', 'c', 'a', '.', 'o', 'r', 'g'};
  Bytes https{0, 1, 0};  // priority 1, target root: left raw
  Bytes optData{0, 10, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8};  // a cookie option
  Bytes m = header(0x1234, 0x8180, 1, 8, 1, 1) + question(name("example.com"), 1) +
            record(AT_QNAME, 1, 300, {192, 0, 2, 1}) +
            record(AT_QNAME, 28, 300, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}) +
            record(name("www.example.com"), 5, 60, AT_QNAME) + record(AT_QNAME, 15, 60, mx) +
            record(AT_QNAME, 16, 60, txt) + record(AT_QNAME, 33, 60, srv) + record(AT_QNAME, 257, 60, caa) +
            record(AT_QNAME, 65, 60, https) + record(AT_QNAME, 6, 60, soa) +
            record(name(""), 41, 0x01000000, optData, 4096);
  const Message d = decode(m);
  EXPECT_FALSE(d.has(F_DNS_ERROR));
  EXPECT_EQ(d.number(F_DNS_ID), 0x1234u);
  EXPECT_EQ(d.number(F_DNS_FLAGS), 0x8180u);
  EXPECT_EQ(d.list(F_DNS_COUNTS), (std::vector<uint16_t>{1, 8, 1, 1}));
  // Header rcode 0 with extended bits 1 (ttl's top byte): 16.
  EXPECT_EQ(d.number(F_DNS_RCODE), 16u);
  const std::vector<std::string> names = d.all(F_DNS_NAME);
  ASSERT_EQ(names.size(), 11u);
  EXPECT_EQ(names[0], "example.com");
  EXPECT_EQ(names[3], "www.example.com");
  EXPECT_EQ(names[10], "");
  EXPECT_EQ(datas(d), (std::vector<std::string>{
                          "192.0.2.1", "2001:db8::1", "example.com", "10 mail.example.com",
                          "\"hello\" \"a\\\"b\"", "10 20 5269 example.com", "0 issue \"ca.org\"",
                          "\\# 3 000100", "ns1.example.com admin.example.com 2024010101 7200 3600 1209600 300",
                          "10:0102030405060708"}));
  EXPECT_EQ(d.number(F_DNS_CLASS, 10), 4096u);  // OPT: the payload size
  EXPECT_EQ(d.number(F_DNS_SECTION, 9), 2u);   // SOA in authority
  EXPECT_EQ(d.number(F_DNS_SECTION, 10), 3u);  // OPT in additional
}

// Bad names end the message where they are, with what came before kept.
TEST(Dns, BadNamesAreErrorsNotHangs) {
  struct Case {
    const char *what;
    Bytes qname;
    DnsError error;
  };
  Bytes tooLong;
  for (int i = 0; i < 5; i++) tooLong = tooLong + Bytes{63} + filled(63, 'a');
  tooLong.push_back(0);
  const Case cases[] = {
      {"pointer to itself", {0xC0, 0x0C}, DNS_BAD_POINTER},
      {"pointer forward", {0xC0, 0x20}, DNS_BAD_POINTER},
      {"pointer past the end", {0xC0}, DNS_TRUNCATED},
      {"extended label type", {0x41, 'a', 0}, DNS_BAD_NAME},
      {"longer than 255 bytes", tooLong, DNS_BAD_NAME},
      {"label past the end", {5, 'a', 'b'}, DNS_TRUNCATED},
  };
  for (const Case &c : cases) {
    Bytes m = header(7, 0x0100, 1, 0, 0, 0) + c.qname + Bytes(20, 0);
    if (std::string(c.what) == "pointer past the end" || std::string(c.what) == "label past the end") {
      m = header(7, 0x0100, 1, 0, 0, 0) + c.qname;
    }
    MessageFields f;
    EXPECT_EQ(dnsDecode(m.data(), m.size(), f), c.error) << c.what;
    const Message d{MSG_DNS, 0, parseFields(f.bytes.data(), f.bytes.size())};
    EXPECT_EQ(d.number(F_DNS_ID), 7u) << c.what;
    EXPECT_EQ(d.number(F_DNS_ERROR), static_cast<uint64_t>(c.error)) << c.what;
  }
  // A loop of two pointers, each backwards from where it is read only once.
  Bytes loop = header(8, 0, 1, 1, 0, 0) + question(name("a"), 1);  // name "a" at 12
  loop = loop + Bytes{1, 'b', 0xC0, static_cast<uint8_t>(loop.size())};  // "b" then a pointer to itself
  MessageFields f;
  EXPECT_EQ(dnsDecode(loop.data(), loop.size(), f), DNS_BAD_POINTER);
  // A record whose data runs past the message.
  Bytes cut = header(9, 0x8000, 0, 1, 0, 0) + record(name("x"), 1, 1, {1, 2, 3, 4});
  cut.resize(cut.size() - 2);
  const Message d = decode(cut);
  EXPECT_EQ(d.number(F_DNS_ERROR), static_cast<uint64_t>(DNS_TRUNCATED));
  EXPECT_EQ(d.text(F_DNS_NAME), "x");
}

TEST(Dns, TcpFramingAcrossAndWithinSegments) {
  const Bytes one = header(1, 0x0100, 1, 0, 0, 0) + question(name("one.example"), 1);
  const Bytes two = header(2, 0x0100, 1, 0, 0, 0) + question(name("two.example"), 28);
  Bytes stream;
  for (const Bytes *m : {&one, &two, &one}) {
    put16(stream, static_cast<unsigned>(m->size()));
    stream = stream + *m;
  }
  // Every way of cutting the stream in three pieces gives the same messages.
  for (size_t cut1 = 0; cut1 <= stream.size(); cut1 += 5) {
    for (size_t cut2 = cut1; cut2 <= stream.size(); cut2 += 7) {
      CollectingSink s;
      DnsStream *d = dnsStreamOpen();
      dnsStreamData(*d, 1, stream.data(), cut1, s.sink);
      dnsStreamData(*d, 1, stream.data() + cut1, cut2 - cut1, s.sink);
      dnsStreamData(*d, 1, stream.data() + cut2, stream.size() - cut2, s.sink);
      dnsStreamClose(d);
      ASSERT_EQ(s.messages.size(), 3u) << cut1 << " " << cut2;
      EXPECT_EQ(s.messages[1].number(F_DNS_ID), 2u);
      EXPECT_EQ(s.messages[2].text(F_DNS_NAME), "one.example");
      EXPECT_EQ(s.messages[2].direction, 1);
    }
  }
  // After a gap the boundaries are lost: nothing more from that direction.
  CollectingSink s;
  DnsStream *d = dnsStreamOpen();
  dnsStreamData(*d, 0, stream.data(), 3, s.sink);
  dnsStreamGap(*d, 0);
  dnsStreamData(*d, 0, stream.data() + 10, stream.size() - 10, s.sink);
  dnsStreamData(*d, 1, stream.data(), stream.size(), s.sink);
  dnsStreamClose(d);
  EXPECT_EQ(s.messages.size(), 3u);
}

// Messages of the engine with its analysers on: endpoints first, sender's.
std::vector<Message> engineMessages(const Harness &h) {
  std::vector<Message> out;
  for (const Event &e : h.events) {
    if (e.type != EVENT_MESSAGE) continue;
    out.push_back({static_cast<MessageKind>(e.reason), e.direction,
                   parseFields(reinterpret_cast<const uint8_t *>(e.data.data()), e.data.size())});
  }
  return out;
}

TEST(Dns, EngineHandsOverUdpAndTcpOnDnsPorts) {
  MessageSettings ms = defaultMessageSettings();
  ms.values[MSET_PROTOCOLS] = PROTO_MSG_DNS;
  ms.values[MSET_DNS_PORT] = 5353;
  Harness h(defaultSettings());
  analysersEnable(h.engine, ms);
  const Bytes query = header(0x4242, 0x0100, 1, 0, 0, 0) + question(name("example.com"), 1);
  const Bytes answer = header(0x4242, 0x8180, 1, 1, 0, 0) + question(name("example.com"), 1) +
                       record(AT_QNAME, 1, 60, {192, 0, 2, 7});
  Ipv4Fields up, down;
  up.protocol = down.protocol = 17;
  down.src = up.dst;
  down.dst = up.src;
  auto frame = [&](const Ipv4Fields &ip, const Bytes &transport, int64_t t) {
    const Bytes f = ethernet(MAC_A, MAC_B, 0x0800, ipv4(ip, transport));
    h.frame(f.data(), static_cast<int>(f.size()), t);
  };
  frame(up, udp(40000, 53, query), 1000);
  frame(down, udp(53, 40000, answer), 2000);
  frame(up, udp(40001, 5353, query), 3000);
  frame(up, udp(40002, 5354, query), 4000);  // not a DNS port
  // TCP on port 53: handshake, a query with its length in two segments.
  Ipv4Fields tup = up, tdown = down;
  tup.protocol = tdown.protocol = 6;
  TcpFields syn{40003, 53, 0x02, 8192, 0, 100, 0, {}};
  TcpFields synack{53, 40003, 0x12, 8192, 0, 500, 101, {}};
  frame(tup, tcp(syn, {}), 5000);
  frame(tdown, tcp(synack, {}), 5001);
  Bytes framed;
  put16(framed, static_cast<unsigned>(query.size()));
  framed = framed + query;
  TcpFields d1{40003, 53, 0x18, 8192, 0, 101, 501, {}};
  TcpFields d2 = d1;
  d2.seq = 101 + 5;
  frame(tup, tcp(d1, Bytes(framed.begin(), framed.begin() + 5)), 6000);
  frame(tup, tcp(d2, Bytes(framed.begin() + 5, framed.end())), 7000);
  h.finish();
  const std::vector<Message> m = engineMessages(h);
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].number(F_TRANSPORT), 17u);
  EXPECT_EQ(m[0].text(F_SRC), std::string("\x0a\x00\x00\x01", 4));
  EXPECT_EQ(m[0].number(F_DST_PORT), 53u);
  EXPECT_EQ(m[1].direction, 1);
  EXPECT_EQ(m[1].number(F_SRC_PORT), 53u);
  EXPECT_EQ(m[1].text(F_DNS_DATA), "192.0.2.7");
  EXPECT_EQ(m[2].number(F_DST_PORT), 5353u);
  EXPECT_FALSE(m[3].has(F_TRANSPORT));  // a TCP stream's endpoints come with its start
  EXPECT_EQ(m[3].number(F_DNS_ID), 0x4242u);
  int64_t stats[MSTAT_COUNT];
  analysersStatistics(h.engine, stats);
  EXPECT_EQ(stats[MSTAT_DNS_MESSAGES], 4);
}

}  // namespace
