// Writes the captures of the conversation benchmark with libpcap's dumper:
//   connections COUNT FILE  COUNT frames of many concurrent TCP connections
//                           with data both ways (handshake, requests and
//                           replies of 100 to 1400 bytes, FINs), interleaved
//   syns COUNT FILE         COUNT SYNs, each from a new address and port
//   fragments COUNT FILE    COUNT first fragments of IPv4 datagrams that never complete
#include <pcap/pcap.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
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

// One connection's script: its next frame each time it is asked.
struct Connection {
  uint32_t client, server;
  unsigned port;
  uint32_t seq[2];
  int step = 0, exchanges = 0;
};

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_flows (connections|syns|fragments) COUNT FILE\n");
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
    auto fresh = [&](Connection &c) {
      c = Connection{};
      c.client = 0x0A000000u + (next % 60000);
      c.server = 0x0A100000u + next % 16;
      c.port = 1024 + next / 60000 % 60000;
      c.seq[0] = static_cast<uint32_t>(random());
      c.seq[1] = static_cast<uint32_t>(random());
      next++;
    };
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
