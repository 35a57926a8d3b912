// Protocol decoders of the capture side: one captured header at a time into
// calls of the cached Java setters. Every decoder reads only bytes that its
// caller states were captured; the bounds are given with each entry point.
#pragma once

#include <jni.h>

#include <cstdint>

#include "bindings/java_arrays.h"
#include "codec/frame_layout.h"

// Big-endian reads of wire fields.
inline uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t get32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

inline constexpr int ETHERNET_HEADER = 14;
inline constexpr int IPV4_MIN_HEADER = 20;
inline constexpr int IPV6_HEADER = 40;
inline constexpr int ARP_FIXED = 8;
inline constexpr int TCP_MIN_HEADER = 20;
inline constexpr int UDP_HEADER = 8;
inline constexpr int ICMP_HEADER = 8;

// Result of the decoders that return a length when a Java exception (an
// OutOfMemoryError, or one thrown by a setter) is pending: the caller stops.
inline constexpr int JAVA_EXCEPTION = -1;

// The link-layer object of a frame: an EthernetPacket with the 14-byte
// Ethernet II header when the link type is Ethernet and `caplen` covers that
// header, else a bare DatalinkPacket. Null with an exception pending.
[[nodiscard]] jobject decodeDatalink(JNIEnv *env, const uint8_t *frame, int32_t linktype, int caplen);

// ARP or RARP (RFC 826, RFC 903) at `arp`, whose 8 + 2 * hln + 2 * pln bytes
// the caller has checked to be captured. Returns that length.
[[nodiscard]] int decodeARP(JNIEnv *env, jobject packet, const uint8_t *arp);

// Length of the ARP packet at `arp` (8 fixed bytes available).
[[nodiscard]] inline int arpLength(const uint8_t *arp) { return ARP_FIXED + 2 * arp[4] + 2 * arp[5]; }

// IPv4 header (RFC 791) at `ip` with `available` >= 20 captured bytes. The
// options run from byte 20 to the header length, cut at `available`.
// Returns the header length (low nibble of byte 0, times 4).
[[nodiscard]] int decodeIPv4(JNIEnv *env, jobject ip, const uint8_t *header, int available);

// The extension headers of an IPv6 packet (RFC 2460; authentication header
// RFC 4302) that lie wholly within the captured bytes.
struct Ipv6Walk {
  int length;  // 40 plus the extension headers walked
  int next;    // next-header value after them: an upper-layer protocol, 50, 59, or an
               // extension header that runs past the capture (or an authentication
               // header shorter than its 12-byte fixed part)
  int fragment;      // offset of the first fragment header walked, 0 for none
  int fragmentLink;  // offset of the next-header byte that names it (6: the fixed header's)
};
[[nodiscard]] Ipv6Walk walkIPv6(const uint8_t *header, int available);

// IPv6 header at `ip` with `available` >= 40 captured bytes, with the
// extension headers of walkIPv6. Returns their total length.
[[nodiscard]] int decodeIPv6(JNIEnv *env, jobject packet, const uint8_t *header, int available);

// TCP header (RFC 793) whose full length (data offset, at least 20) the
// caller has checked to be captured. Returns that length.
[[nodiscard]] int decodeTCP(JNIEnv *env, jobject packet, const uint8_t *tcp);

// Header length announced by the data offset of the TCP header at `tcp`.
[[nodiscard]] inline int tcpHeaderLength(const uint8_t *tcp) { return (tcp[12] >> 4) * 4; }

// UDP header (RFC 768), 8 captured bytes. False with an exception pending.
[[nodiscard]] bool decodeUDP(JNIEnv *env, jobject packet, const uint8_t *udp);

// ICMP message (RFC 792) with at least 8 captured bytes; `length` is the
// message length that the IP header announces, cut to what was captured.
// Fields beyond the first 8 bytes are read only within `length`.
// False with an exception pending.
[[nodiscard]] bool decodeICMP(JNIEnv *env, jobject packet, const uint8_t *icmp, int length);
