// Hand-built frames for the capture tests: each header from its fields, in
// wire order, so a test names every value that it later expects in Java.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

Bytes operator+(Bytes a, const Bytes &b);
void put16(Bytes &out, unsigned value);
void put32(Bytes &out, uint32_t value);

Bytes ethernet(const Bytes &dst, const Bytes &src, unsigned type, const Bytes &payload);

struct Ipv4Fields {
  unsigned tos = 0, ident = 0x1234, flags = 0, offset = 0, ttl = 64, protocol = 6;
  Bytes src{10, 0, 0, 1}, dst{10, 0, 0, 2};
  Bytes options;                 // padded by the caller to a multiple of 4
  int ihl = -1;                  // header length in words; -1: from the options
  int totalLength = -1;          // -1: header + payload
};
Bytes ipv4(const Ipv4Fields &f, const Bytes &payload);

struct Ipv6Fields {
  unsigned trafficClass = 0, flowLabel = 0, nextHeader = 6, hopLimit = 64;
  Bytes src, dst;                // 16 bytes each; defaults 2001:db8::1 and ::2
  int payloadLength = -1;        // -1: the payload's size
};
Bytes ipv6(Ipv6Fields f, const Bytes &payload);

struct TcpFields {
  unsigned srcPort = 40000, dstPort = 80, flags = 0x02, window = 8192, urgent = 0;
  uint32_t seq = 1, ack = 0;
  Bytes options;                 // padded by the caller to a multiple of 4
};
Bytes tcp(const TcpFields &f, const Bytes &payload);
Bytes udp(unsigned srcPort, unsigned dstPort, const Bytes &payload, int length = -1);
// ICMP: type, code, bytes 4-7, then the body; checksum over the message.
Bytes icmp(unsigned type, unsigned code, uint32_t rest, const Bytes &body);
Bytes arp(unsigned op, const Bytes &sha, const Bytes &spa, const Bytes &tha, const Bytes &tpa, unsigned prototype = 0x0800);

Bytes filled(size_t count, uint8_t first = 0);

inline const Bytes MAC_A{0x02, 0x00, 0x00, 0x00, 0x00, 0x0a};
inline const Bytes MAC_B{0x02, 0x00, 0x00, 0x00, 0x00, 0x0b};

// A frame to write: its link type, bytes, captured length (-1: all) and time.
struct Frame {
  Bytes bytes;
  int caplen = -1;
  int64_t sec = 1700000000;
  int usec = 0;
};

// One capture file: a link type and its frames.
struct Capture {
  std::string name;
  int linktype;
  std::vector<Frame> frames;
};

// Writes the capture with libpcap's dumper; false (with a message on
// stderr) when the file cannot be written.
[[nodiscard]] bool writeCapture(const Capture &capture, const std::string &path);
