// The reference rate: libpcap's pcap_loop over a capture file with an empty
// callback. Prints frames per second of the best of RUNS passes.
#include <pcap/pcap.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {
void onFrame(u_char *user, const pcap_pkthdr *, const u_char *) { ++*reinterpret_cast<long *>(user); }
}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: raw_loop FILE RUNS\n");
    return 2;
  }
  double best = 0;
  for (int run = 0; run < std::atoi(argv[2]); run++) {
    char errbuf[PCAP_ERRBUF_SIZE];
    pcap_t *p = pcap_open_offline(argv[1], errbuf);
    if (!p) {
      std::fprintf(stderr, "%s\n", errbuf);
      return 1;
    }
    long frames = 0;
    const auto start = std::chrono::steady_clock::now();
    pcap_loop(p, -1, onFrame, reinterpret_cast<u_char *>(&frames));
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    pcap_close(p);
    const double rate = static_cast<double>(frames) / seconds.count();
    if (rate > best) best = rate;
  }
  std::printf("%.0f\n", best);
  return 0;
}
