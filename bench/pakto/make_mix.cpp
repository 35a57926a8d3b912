// Writes the benchmark capture: COUNT frames of a realistic mix (TCP and UDP
// over IPv4 and IPv6, ICMP, ARP; 60 to 1514 bytes), with libpcap's dumper.
#include <pcap/pcap.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "frames.h"

// Builds each frame from the payload outwards, pads and stamps it, and appends it to the file. The
// generator has a fixed seed and the timestamps come from the frame index, so the random choices
// repeat from run to run.
int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_mix COUNT FILE\n");
    return 2;
  }
  const long count = std::atol(argv[1]);
  pcap_t *dead = pcap_open_dead(DLT_EN10MB, 65535);
  pcap_dumper_t *dumper = pcap_dump_open(dead, argv[2]);
  if (!dumper) {
    std::fprintf(stderr, "%s\n", pcap_geterr(dead));
    return 1;
  }
  std::mt19937 random(12345);
  // Payload sizes: many small segments and acknowledgements, some full ones.
  auto size = [&](int max) {
    // Four draws in ten give 0, three give 0 to 199 and three give 0 to max - 1, so size(1460)
    // returns at most 1459.
    const unsigned r = random() % 10;
    if (r < 4) return 0;
    if (r < 7) return static_cast<int>(random() % 200);
    return static_cast<int>(random() % static_cast<unsigned>(max));
  };
  const Bytes payload = filled(1500);
  // `n` must not exceed the 1500 payload bytes; the largest limit passed to size below is 1472.
  auto part = [&](int n) { return Bytes(payload.begin(), payload.begin() + n); };
  for (long i = 0; i < count; i++) {
    const unsigned kind = random() % 100;
    Bytes frame;
    TcpFields t;
    t.srcPort = 1024 + random() % 60000;
    t.flags = 0x18;
    t.seq = static_cast<uint32_t>(random());
    t.ack = static_cast<uint32_t>(random());
    // The bounds are cumulative percentages: 45 TCP and 20 UDP over IPv4, 15 TCP and 10 UDP over
    // IPv6, 6 ICMP and 4 ARP.
    if (kind < 45) {
      Ipv4Fields f;
      // The limit is the 1500-byte Ethernet MTU less the headers: 1500 - 20 - 20 = 1460 here, and
      // 1500 - 40 - 8 = 1452 for UDP over IPv6.
      frame = ethernet(MAC_B, MAC_A, 0x0800, ipv4(f, tcp(t, part(size(1460)))));
    } else if (kind < 65) {
      Ipv4Fields f;
      f.protocol = 17;
      frame = ethernet(MAC_B, MAC_A, 0x0800, ipv4(f, udp(53, 40000, part(size(1472)))));
    } else if (kind < 80) {
      Ipv6Fields f;
      frame = ethernet(MAC_B, MAC_A, 0x86DD, ipv6(f, tcp(t, part(size(1440)))));
    } else if (kind < 90) {
      Ipv6Fields f;
      f.nextHeader = 17;
      frame = ethernet(MAC_B, MAC_A, 0x86DD, ipv6(f, udp(5353, 5353, part(size(1452)))));
    } else if (kind < 96) {
      Ipv4Fields f;
      f.protocol = 1;
      frame = ethernet(MAC_B, MAC_A, 0x0800, ipv4(f, icmp(8, 0, static_cast<uint32_t>(i), part(56))));
    } else {
      frame = ethernet(Bytes(6, 0xff), MAC_A, 0x0806, arp(1, MAC_A, {10, 0, 0, 1}, Bytes(6, 0), {10, 0, 0, 2}));
    }
    // 60 bytes is the Ethernet minimum without the checksum; a 42-byte ARP frame gets 18 zero
    // bytes.
    if (frame.size() < 60) frame.resize(60, 0);
    pcap_pkthdr header{};
    // Frames are 1 ms apart: frame 2500 is stamped 2 s and 500000 us after the first.
    header.ts.tv_sec = 1700000000 + i / 1000;
    header.ts.tv_usec = static_cast<int>(i % 1000) * 1000;
    header.caplen = header.len = static_cast<bpf_u_int32>(frame.size());
    pcap_dump(reinterpret_cast<u_char *>(dumper), &header, frame.data());
  }
  pcap_dump_close(dumper);
  pcap_close(dead);
  return 0;
}
