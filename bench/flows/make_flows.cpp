// Writes the captures of the conversation benchmark with libpcap's dumper:
//   connections COUNT FILE  COUNT frames of many concurrent TCP connections
//                           with data both ways (handshake, requests and
//                           replies of 100 to 1400 bytes, FINs), interleaved
//   syns COUNT FILE         COUNT SYNs, each from a new address and port
//   fragments COUNT FILE    COUNT first fragments of IPv4 datagrams that never complete
//   messages COUNT FILE     COUNT frames of many concurrent HTTP/1.1 keep-alive
//                           connections (bodies plain, chunked or gzip: 12, 5
//                           and 3 of 20) and,
//                           one frame in five, DNS queries and answers over UDP
#include <pcap/pcap.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "frames.h"

namespace {

struct Writer {
  pcap_t *dead = pcap_open_dead(DLT_EN10MB, 65535);
  pcap_dumper_t *dumper = nullptr;
  long frames = 0;

  void write(const Bytes &frame) {
    pcap_pkthdr h{};
    h.ts.tv_sec = 1700000000 + frames / 100000;
    h.ts.tv_usec = static_cast<int>(frames % 100000) * 10;
    h.caplen = h.len = static_cast<bpf_u_int32>(frame.size());
    pcap_dump(reinterpret_cast<u_char *>(dumper), &h, frame.data());
    frames++;
  }
};

Bytes address(uint32_t a) {
  return {static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(a >> 16), static_cast<uint8_t>(a >> 8),
          static_cast<uint8_t>(a)};
}

Bytes segment(uint32_t src, uint32_t dst, unsigned sport, unsigned dport, unsigned flags, uint32_t seq, uint32_t ack,
              const Bytes &data) {
  Ipv4Fields ip;
  ip.src = address(src);
  ip.dst = address(dst);
  TcpFields t;
  t.srcPort = sport;
  t.dstPort = dport;
  t.flags = flags;
  t.seq = seq;
  t.ack = ack;
  return ethernet(MAC_B, MAC_A, 0x0800, ipv4(ip, tcp(t, data)));
}

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// A gzip member of `body` (zlib's deflate with the gzip wrapper).
Bytes gzipped(const Bytes &body) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  Bytes out(body.size() + 64);
  z.next_in = const_cast<Bytef *>(body.data());
  z.avail_in = static_cast<uInt>(body.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A response of one of three kinds, in one segment: a plain body with its
// length, the same chunked in two, or a gzip body (text of about that
// length, compressed).
Bytes httpResponse(unsigned kind, size_t size, const Bytes &payload, const Bytes &gz) {
  const Bytes body(payload.begin(), payload.begin() + static_cast<long>(size));
  if (kind == 0) return text("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                             std::to_string(size) + "\r\n\r\n") + body;
  if (kind == 1) {
    char sizes[64];
    std::snprintf(sizes, sizeof sizes, "%zx\r\n", size / 2);
    Bytes r = text("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n") + text(sizes) +
              Bytes(body.begin(), body.begin() + static_cast<long>(size / 2));
    std::snprintf(sizes, sizeof sizes, "\r\n%zx\r\n", size - size / 2);
    return r + text(sizes) + Bytes(body.begin() + static_cast<long>(size / 2), body.end()) + text("\r\n0\r\n\r\n");
  }
  return text("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(gz.size()) + "\r\n\r\n") + gz;
}

// A DNS query or answer for name N (RFC 1035 4.1).
Bytes dnsMessage(unsigned id, unsigned n, bool answer) {
  Bytes m;
  put16(m, id);
  put16(m, answer ? 0x8180 : 0x0100);
  put16(m, 1);
  put16(m, answer ? 1 : 0);
  put16(m, 0);
  put16(m, 0);
  const std::string label = "host" + std::to_string(n);
  m.push_back(static_cast<uint8_t>(label.size()));
  m = m + text(label) + Bytes{7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0, 0, 1, 0, 1};
  if (answer) m = m + Bytes{0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0x0E, 0x10, 0, 4, 192, 0, 2, static_cast<uint8_t>(n)};
  return m;
}

// One connection's script: its next frame each time it is asked.
struct Connection {
  uint32_t client, server;
  unsigned port;
  uint32_t seq[2];
  int step = 0, exchanges = 0;
};

// Connection number `n`: its own client address and port, one of 16 servers.
Connection freshConnection(uint32_t n, std::mt19937 &random) {
  Connection c;
  c.client = 0x0A000000u + (n % 60000);
  c.server = 0x0A100000u + n % 16;
  c.port = 1024 + n / 60000 % 60000;
  c.seq[0] = static_cast<uint32_t>(random());
  c.seq[1] = static_cast<uint32_t>(random());
  return c;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_flows (connections|syns|fragments|messages) COUNT FILE\n");
    return 2;
  }
  const long count = std::atol(argv[2]);
  Writer w;
  w.dumper = pcap_dump_open(w.dead, argv[3]);
  if (!w.dumper) {
    std::fprintf(stderr, "%s\n", pcap_geterr(w.dead));
    return 1;
  }
  std::mt19937 random(18);
  const Bytes payload = filled(1400);
  if (std::strcmp(argv[1], "connections") == 0) {
    // 2000 connections open at once; each ends after a few exchanges and a
    // new one takes its place.
    std::vector<Connection> open(2000);
    uint32_t next = 0;
    auto fresh = [&](Connection &c) { c = freshConnection(next++, random); };
    for (Connection &c : open) fresh(c);
    while (w.frames < count) {
      Connection &c = open[random() % open.size()];
      const uint32_t a = c.client, b = c.server;
      switch (c.step) {
        case 0: w.write(segment(a, b, c.port, 80, 0x02, c.seq[0]++, 0, {})); c.step = 1; break;
        case 1: w.write(segment(b, a, 80, c.port, 0x12, c.seq[1]++, c.seq[0], {})); c.step = 2; break;
        case 2: {
          const Bytes request(payload.begin(), payload.begin() + 100 + random() % 300);
          w.write(segment(a, b, c.port, 80, 0x18, c.seq[0], c.seq[1], request));
          c.seq[0] += static_cast<uint32_t>(request.size());
          c.step = 3;
          break;
        }
        case 3: {
          const Bytes reply(payload.begin(), payload.begin() + 200 + random() % 1200);
          w.write(segment(b, a, 80, c.port, 0x18, c.seq[1], c.seq[0], reply));
          c.seq[1] += static_cast<uint32_t>(reply.size());
          c.step = ++c.exchanges < 8 ? 2 : 4;
          break;
        }
        case 4: w.write(segment(a, b, c.port, 80, 0x11, c.seq[0]++, c.seq[1], {})); c.step = 5; break;
        case 5: w.write(segment(b, a, 80, c.port, 0x11, c.seq[1]++, c.seq[0], {})); c.step = 6; break;
        default: w.write(segment(a, b, c.port, 80, 0x10, c.seq[0], c.seq[1], {})); fresh(c); break;
      }
    }
  } else if (std::strcmp(argv[1], "messages") == 0) {
    // 2000 keep-alive connections open at once, 8 exchanges each; between
    // them, DNS over UDP.
    // Gzip bodies of 200 to 1300 bytes of text, as the others.
    std::string words;
    while (words.size() < 1300) words += "the quick brown fox jumps over the lazy dog " + std::to_string(words.size());
    std::vector<Bytes> gz;
    for (size_t n = 200; n <= 1300; n += 100) gz.push_back(gzipped(text(words.substr(0, n))));
    std::vector<Connection> open(2000);
    uint32_t next = 0;
    auto fresh = [&](Connection &c) { c = freshConnection(next++, random); };
    for (Connection &c : open) fresh(c);
    unsigned dns = 0;
    while (w.frames < count) {
      if (random() % 5 == 0) {
        Ipv4Fields ip;
        ip.protocol = 17;
        ip.src = address(0x0A200000u + dns % 500);
        ip.dst = address(0x0A300001u);
        const bool answer = dns & 1;
        if (answer) std::swap(ip.src, ip.dst);
        const unsigned port = 20000 + (dns / 2) % 40000;
        w.write(ethernet(MAC_B, MAC_A, 0x0800, ipv4(ip, udp(answer ? 53 : port, answer ? port : 53,
                                                          dnsMessage(dns / 2 & 0xFFFF, dns / 2 % 250, answer)))));
        dns++;
        continue;
      }
      Connection &c = open[random() % open.size()];
      const uint32_t a = c.client, b = c.server;
      switch (c.step) {
        case 0: w.write(segment(a, b, c.port, 80, 0x02, c.seq[0]++, 0, {})); c.step = 1; break;
        case 1: w.write(segment(b, a, 80, c.port, 0x12, c.seq[1]++, c.seq[0], {})); c.step = 2; break;
        case 2: {
          const Bytes request = text("GET /object/" + std::to_string(random() % 100000) +
                                     " HTTP/1.1\r\nHost: bench.example\r\nUser-Agent: bench/1\r\nAccept: */*\r\n\r\n");
          w.write(segment(a, b, c.port, 80, 0x18, c.seq[0], c.seq[1], request));
          c.seq[0] += static_cast<uint32_t>(request.size());
          c.step = 3;
          break;
        }
        case 3: {
          const size_t size = 200 + random() % 1100;
          // Of 20 responses: 12 plain, 5 chunked, 3 gzip.
          const unsigned pick = static_cast<unsigned>(random() % 20), kind = pick < 12 ? 0 : pick < 17 ? 1 : 2;
          const Bytes reply = httpResponse(kind, size, payload, gz[(size - 200) / 100]);
          w.write(segment(b, a, 80, c.port, 0x18, c.seq[1], c.seq[0], reply));
          c.seq[1] += static_cast<uint32_t>(reply.size());
          c.step = ++c.exchanges < 8 ? 2 : 4;
          break;
        }
        case 4: w.write(segment(a, b, c.port, 80, 0x11, c.seq[0]++, c.seq[1], {})); c.step = 5; break;
        case 5: w.write(segment(b, a, 80, c.port, 0x11, c.seq[1]++, c.seq[0], {})); c.step = 6; break;
        default: w.write(segment(a, b, c.port, 80, 0x10, c.seq[0], c.seq[1], {})); fresh(c); break;
      }
    }
  } else if (std::strcmp(argv[1], "syns") == 0) {
    for (long i = 0; i < count; i++) {
      w.write(segment(0x0B000000u + static_cast<uint32_t>(i), 0x0A000001u, 1024 + i % 60000, 80, 0x02,
                      static_cast<uint32_t>(random()), 0, {}));
    }
  } else if (std::strcmp(argv[1], "fragments") == 0) {
    for (long i = 0; i < count; i++) {
      Ipv4Fields ip;
      ip.src = address(0x0C000000u + static_cast<uint32_t>(i >> 16));
      ip.ident = static_cast<unsigned>(i & 0xFFFF);
      ip.flags = 1;  // more fragments
      w.write(ethernet(MAC_B, MAC_A, 0x0800, ipv4(ip, Bytes(payload.begin(), payload.begin() + 1000))));
    }
  } else {
    std::fprintf(stderr, "make_flows: unknown capture kind %s\n", argv[1]);
    return 2;
  }
  pcap_dump_close(w.dumper);
  return 0;
}
