// Frame builders and the pcap writer of the capture tests.
#include "frames.h"

#include <pcap/pcap.h>

#include <cstdio>

// The left operand is taken by value, so constants such as MAC_A stay unchanged when a chain of
// parts is built on them.
Bytes operator+(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// High byte first, as on the wire; bits above the low 16 are dropped, so 0x12345 appends 23 45.
void put16(Bytes &out, unsigned value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

void put32(Bytes &out, uint32_t value) {
  put16(out, value >> 16);
  put16(out, value & 0xFFFF);
}

// The values count up and wrap after 255: filled(4, 0xFE) gives FE FF 00 01.
Bytes filled(size_t count, uint8_t first) {
  Bytes out(count);
  for (size_t i = 0; i < count; i++) out[i] = static_cast<uint8_t>(first + i);
  return out;
}

// Internet checksum: the ones' complement of the sum of big-endian 16-bit words. Carries are
// folded until none is left: 0x1FFFF becomes 0x10000, then 1, and the result is 0xFFFE. The
// checksum field itself must be zero while this runs.
static unsigned checksum(const Bytes &bytes, size_t from, size_t to) {
  uint32_t sum = 0;
  for (size_t i = from; i < to; i += 2) sum += static_cast<uint32_t>(bytes[i] << 8 | (i + 1 < to ? bytes[i + 1] : 0));
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return ~sum & 0xFFFF;
}

Bytes ethernet(const Bytes &dst, const Bytes &src, unsigned type, const Bytes &payload) {
  Bytes out = dst + src;
  put16(out, type);
  return out + payload;
}

Bytes ipv4(const Ipv4Fields &f, const Bytes &payload) {
  // Eight option bytes give 5 + 2 = 7 words. An explicit `ihl` changes just the announced length,
  // not the bytes that follow, which is how the malformed frames are made.
  const int ihl = f.ihl >= 0 ? f.ihl : static_cast<int>(5 + f.options.size() / 4);
  Bytes out{static_cast<uint8_t>(0x40 | (ihl & 0x0F)), static_cast<uint8_t>(f.tos)};
  put16(out, f.totalLength >= 0 ? static_cast<unsigned>(f.totalLength)
                                : static_cast<unsigned>(20 + f.options.size() + payload.size()));
  put16(out, f.ident);
  // The offset counts units of 8 bytes: 185 stands for byte 1480. Flag value 1 is more-fragments,
  // 2 is don't-fragment.
  put16(out, f.flags << 13 | f.offset);
  out.push_back(static_cast<uint8_t>(f.ttl));
  out.push_back(static_cast<uint8_t>(f.protocol));
  put16(out, 0);
  out = out + f.src + f.dst + f.options;
  // The payload is not appended yet, so the sum covers the header and its options alone.
  const unsigned sum = checksum(out, 0, out.size());
  out[10] = static_cast<uint8_t>(sum >> 8);
  out[11] = static_cast<uint8_t>(sum);
  return out + payload;
}

Bytes ipv6(Ipv6Fields f, const Bytes &payload) {
  if (f.src.empty()) f.src = Bytes{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (f.dst.empty()) f.dst = Bytes{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  Bytes out;
  // Version 6 sits in the top four bits: class 0xA5 with flow label 0x123 gives 0x6A500123.
  put32(out, 0x60000000u | (f.trafficClass & 0xFF) << 20 | (f.flowLabel & 0xFFFFF));
  put16(out, f.payloadLength >= 0 ? static_cast<unsigned>(f.payloadLength) : static_cast<unsigned>(payload.size()));
  out.push_back(static_cast<uint8_t>(f.nextHeader));
  out.push_back(static_cast<uint8_t>(f.hopLimit));
  return out + f.src + f.dst + payload;
}

Bytes tcp(const TcpFields &f, const Bytes &payload) {
  Bytes out;
  put16(out, f.srcPort);
  put16(out, f.dstPort);
  put32(out, f.seq);
  put32(out, f.ack);
  // Header length in words, in the high nibble: 12 option bytes give 5 + 3 = 8, stored as 0x80.
  out.push_back(static_cast<uint8_t>((5 + f.options.size() / 4) << 4));
  out.push_back(static_cast<uint8_t>(f.flags));
  put16(out, f.window);
  put16(out, 0xBEEF);  // checksum: not checked by the decoder
  put16(out, f.urgent);
  return out + f.options + payload;
}

Bytes udp(unsigned srcPort, unsigned dstPort, const Bytes &payload, int length) {
  Bytes out;
  put16(out, srcPort);
  put16(out, dstPort);
  put16(out, length >= 0 ? static_cast<unsigned>(length) : static_cast<unsigned>(8 + payload.size()));
  put16(out, 0);
  return out + payload;
}

Bytes icmp(unsigned type, unsigned code, uint32_t rest, const Bytes &body) {
  Bytes out{static_cast<uint8_t>(type), static_cast<uint8_t>(code), 0, 0};
  put32(out, rest);
  out = out + body;
  // Unlike IPv4's, this sum includes the body, so it has to wait until the body is appended.
  const unsigned sum = checksum(out, 0, out.size());
  out[2] = static_cast<uint8_t>(sum >> 8);
  out[3] = static_cast<uint8_t>(sum);
  return out;
}

Bytes arp(unsigned op, const Bytes &sha, const Bytes &spa, const Bytes &tha, const Bytes &tpa, unsigned prototype) {
  Bytes out;
  put16(out, 1);
  put16(out, prototype);
  out.push_back(static_cast<uint8_t>(sha.size()));
  out.push_back(static_cast<uint8_t>(spa.size()));
  put16(out, op);
  return out + sha + spa + tha + tpa;
}

bool writeCapture(const Capture &capture, const std::string &path) {
  pcap_t *dead = pcap_open_dead(capture.linktype, 262144);
  if (!dead) return false;
  pcap_dumper_t *dumper = pcap_dump_open(dead, path.c_str());
  if (!dumper) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), pcap_geterr(dead));
    pcap_close(dead);
    return false;
  }
  for (const Frame &frame : capture.frames) {
    pcap_pkthdr header{};
    header.ts.tv_sec = frame.sec;
    header.ts.tv_usec = frame.usec;
    header.len = static_cast<bpf_u_int32>(frame.bytes.size());
    // pcap_dump reads `caplen` bytes from the frame, so an explicit value must not exceed its
    // size; `len` still records the full wire length.
    header.caplen = frame.caplen >= 0 ? static_cast<bpf_u_int32>(frame.caplen) : header.len;
    pcap_dump(reinterpret_cast<u_char *>(dumper), &header, frame.bytes.data());
  }
  // pcap_dump returns no status, so a failed write shows up here at the earliest.
  const bool ok = pcap_dump_flush(dumper) == 0;
  pcap_dump_close(dumper);
  pcap_close(dead);
  return ok;
}
