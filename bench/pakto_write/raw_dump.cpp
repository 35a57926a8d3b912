// Reference rate of the write benchmark: pcap_dump in a C++ loop over the
// same records that WriteBench writes from packet objects.
//   pakto_write_bench_raw_dump OUTFILE COUNT   -> prints records per second
#include <pcap.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_records.h"

// Prepares all records and headers in memory first, so that the timed loop does little besides
// pcap_dump. The file ends up with the warm-up records as well as the COUNT measured ones.
int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUTFILE COUNT\n", argv[0]);
    return 2;
  }
  const long count = std::atol(argv[2]);
  pcap_t *dead = pcap_open_dead(DLT_EN10MB, 65535);
  pcap_dumper_t *dumper = pcap_dump_open(dead, argv[1]);
  if (dumper == nullptr) {
    std::fprintf(stderr, "%s\n", pcap_geterr(dead));
    return 1;
  }
  std::vector<std::vector<u_char>> frames;
  std::vector<pcap_pkthdr> headers;
  for (int i = 0; i < BENCH_RECORDS; ++i) {
    // Lengths rise evenly with i: 60 for record 0, 83 for record 1 and 1514 for record 63.
    const int length = benchRecordLength(i);
    frames.emplace_back(static_cast<size_t>(length));
    // The cast keeps the low eight bits: k = 100 in record 63 gives 763, stored as 251.
    for (int k = 0; k < length; ++k) frames.back()[static_cast<size_t>(k)] = static_cast<u_char>(k * 7 + i);
    pcap_pkthdr h{};
    h.ts.tv_sec = 1700000000 + i;
    h.ts.tv_usec = i;
    h.caplen = h.len = static_cast<bpf_u_int32>(length);
    headers.push_back(h);
  }
  auto run = [&](long n) {
    for (long i = 0; i < n; ++i) {
      // The records are reused in a cycle, so the sizes keep the same mix however large n is.
      const size_t k = static_cast<size_t>(i % BENCH_RECORDS);
      pcap_dump(reinterpret_cast<u_char *>(dumper), &headers[k], frames[k].data());
    }
  };
  run(count / 10);  // warm-up
  const auto start = std::chrono::steady_clock::now();
  run(count);
  // The clock stops before pcap_dump_close, so output still buffered at this point is flushed
  // outside the measured time.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.0f\n", count / seconds);
  pcap_dump_close(dumper);
  pcap_close(dead);
  return 0;
}
