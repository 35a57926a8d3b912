// Reference rate of the send benchmark: pcap_sendpacket in a C++ loop with
// one prebuilt frame, given in hex (the frame that SendBench builds from
// packet objects, as scapy writes it).
//   pakto_write_bench_raw_send IFACE COUNT HEX   -> prints frames per second
#include <pcap.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s IFACE COUNT HEX\n", argv[0]);
    return 2;
  }
  std::vector<u_char> frame;
  for (const char *h = argv[3]; h[0] != '\0' && h[1] != '\0'; h += 2) {
    const char pair[3] = {h[0], h[1], '\0'};
    frame.push_back(static_cast<u_char>(std::strtoul(pair, nullptr, 16)));
  }
  const int length = static_cast<int>(frame.size());
  char errbuf[PCAP_ERRBUF_SIZE];
  pcap_t *p = pcap_open_live(argv[1], 65535, 0, 1000, errbuf);
  if (p == nullptr) {
    std::fprintf(stderr, "%s\n", errbuf);
    return 1;
  }
  const long count = std::atol(argv[2]);
  for (long i = 0; i < count / 10; ++i) (void)pcap_sendpacket(p, frame.data(), length);  // warm-up
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < count; ++i) {
    if (pcap_sendpacket(p, frame.data(), length) != 0) {
      std::fprintf(stderr, "%s\n", pcap_geterr(p));
      return 1;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.0f\n", count / seconds);
  pcap_close(p);
  return 0;
}
