// Record sizes of the write benchmark, shared with WriteBench: a mix from
// 60 to 1514 bytes, as header 54 bytes (Ethernet, IPv4, TCP) plus data.
#pragma once

inline constexpr int BENCH_RECORDS = 64;

inline int benchRecordLength(int i) { return 60 + (i * 1454) / (BENCH_RECORDS - 1); }
