// Test helper: captures frames with libpcap alone (the independent oracle of
// the sender tests) and writes them to a capture file.
//   pakto_write_grab IFACE COUNT OUTFILE [FILTER]
// Prints "ready" once the capture is active, stops after COUNT frames or
// after 5 s without reaching them; exit status 0 when all COUNT arrived.
#include <pcap.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

struct Grab {
  pcap_dumper_t *dumper;
  long remaining;
};

void onFrame(u_char *user, const pcap_pkthdr *header, const u_char *bytes) {
  auto *grab = reinterpret_cast<Grab *>(user);
  if (grab->remaining <= 0) return;
  pcap_dump(reinterpret_cast<u_char *>(grab->dumper), header, bytes);
  --grab->remaining;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s IFACE COUNT OUTFILE [FILTER]\n", argv[0]);
    return 2;
  }
  char errbuf[PCAP_ERRBUF_SIZE];
  pcap_t *p = pcap_create(argv[1], errbuf);
  // On lo every frame reaches the ring twice (the outgoing copy, which
  // libpcap drops when it reads it, and the incoming one); the default 2 MiB
  // ring holds only about 30 frames of 64 KiB, so a burst sent while this
  // process waits for the processor would overflow it. 64 MiB holds
  // hundreds of such frames.
  if (p == nullptr || pcap_set_snaplen(p, 65535) != 0 || pcap_set_immediate_mode(p, 1) != 0 ||
      pcap_set_buffer_size(p, 64 << 20) != 0 || pcap_set_timeout(p, 50) != 0 || pcap_activate(p) < 0) {
    std::fprintf(stderr, "grab: cannot open %s: %s\n", argv[1], p ? pcap_geterr(p) : errbuf);
    return 2;
  }
  if (argc > 4) {
    bpf_program program;
    if (pcap_compile(p, &program, argv[4], 1, PCAP_NETMASK_UNKNOWN) != 0 || pcap_setfilter(p, &program) != 0) {
      std::fprintf(stderr, "grab: bad filter: %s\n", pcap_geterr(p));
      return 2;
    }
    pcap_freecode(&program);
  }
  Grab grab{pcap_dump_open(p, argv[3]), std::atol(argv[2])};
  if (grab.dumper == nullptr) {
    std::fprintf(stderr, "grab: %s\n", pcap_geterr(p));
    return 2;
  }
  // Non-blocking reads with a poll of our own: libpcap's read timeout does
  // not expire on an idle Linux interface, so a blocking read would wait
  // forever for a frame that never comes.
  if (pcap_setnonblock(p, 1, errbuf) != 0) {
    std::fprintf(stderr, "grab: %s\n", errbuf);
    return 2;
  }
  pollfd fd{pcap_get_selectable_fd(p), POLLIN, 0};
  std::printf("ready\n");
  std::fflush(stdout);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (grab.remaining > 0 && std::chrono::steady_clock::now() < deadline) {
    const int n = pcap_dispatch(p, -1, onFrame, reinterpret_cast<u_char *>(&grab));
    if (n < 0) break;
    if (n == 0) poll(&fd, 1, 10);
  }
  pcap_dump_close(grab.dumper);
  pcap_close(p);
  if (grab.remaining > 0) std::fprintf(stderr, "grab: %ld frames missing\n", grab.remaining);
  return grab.remaining > 0 ? 1 : 0;
}
