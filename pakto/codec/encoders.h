// Protocol encoders of the send side: Java packet objects to wire headers.
#pragma once

#include "codec/decoders.h"
#include "pakto.h"

#include <jni.h>

#include <cstddef>
#include <cstdint>

// Bytes of the per-call frame buffer of the sender and of the writer's
// record buffer on the stack.
inline constexpr int FRAME_BUFFER_SIZE = 1600;

// Header lengths as the encoders write them; the others (Ethernet, IPv6,
// UDP) come with the decoders.
inline constexpr int ARP_BODY_LENGTH = 28;
inline constexpr int IPV4_HEADER_LENGTH = IPV4_MIN_HEADER;  // no options
inline constexpr int TCP_HEADER_LENGTH = TCP_MIN_HEADER;    // no options
// Ethernet's minimum frame without the frame check sequence.
inline constexpr int MINIMUM_FRAME_LENGTH = 60;

// RFC 1071 checksum of `length` bytes, starting from `initialSum` (a
// pseudo-header sum, or 0), ready to store in network byte order.
[[nodiscard]] uint16_t internetChecksum(const uint8_t *bytes, size_t length, uint32_t initialSum);

// Unfolded sum of the TCP or UDP pseudo-header for the IP header at
// `ipHeader` (RFC 793 for IPv4, RFC 2460 section 8.1 for IPv6), to seed
// internetChecksum.
[[nodiscard]] uint32_t pseudoHeaderSum(const uint8_t *ipHeader, uint8_t protocol, uint32_t length);

// Big-endian stores.
inline void put16(uint8_t *out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 8);
  out[1] = static_cast<uint8_t>(value);
}
inline void put32(uint8_t *out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

// Source then destination address of an IP packet, the first `count` bytes
// of each getter's array, at `out` and `out + count`.
[[nodiscard]] bool copyAddresses(JNIEnv *env, jobject ip, uint8_t *out, jsize count);

// Data bytes that encodeTCP and encodeUDP place behind their header of
// `transportHeader` bytes: the array length, cut so that an IPv4 packet
// stays within the 1600-byte buffer.
[[nodiscard]] inline jsize placedDataLength(jsize dataLength, int transportHeader) {
  const jsize room = FRAME_BUFFER_SIZE - IPV4_HEADER_LENGTH - transportHeader;
  return dataLength > room ? room : dataLength;
}

// Each encoder writes at `out`, where the caller has checked for room, and
// stops at the first Java exception, which it leaves pending. The encoders
// and assembleFrame read the binding cache, which the calling native has
// filled (requireBindings).

// Ethernet II header (14 bytes) when "datalink" is an EthernetPacket.
// Returns 14, 0 with nothing written, or JAVA_EXCEPTION with the exception
// of a null or short address array pending.
[[nodiscard]] int encodeDatalink(JNIEnv *env, jobject packet, uint8_t *out);

// RFC 826 body: 28 bytes, addresses at the Ethernet/IPv4 positions, each
// copy cut at the end of the body. Returns 28.
int encodeARP(JNIEnv *env, jobject packet, uint8_t *out);

// RFC 791 header without options; total length, protocol and checksum are
// left to the frame assembly. False with a Java exception pending (from the
// address getters or their arrays), so that callers need no check of their own.
[[nodiscard]] bool encodeIPv4(JNIEnv *env, jobject ip, uint8_t *out);

// RFC 2460 fixed header; the payload length is left to the frame assembly.
// False with a Java exception pending, as for encodeIPv4.
[[nodiscard]] bool encodeIPv6(JNIEnv *env, jobject ip, uint8_t *out);

// RFC 793 header without options, the placed data and the checksum over the
// pseudo-header of the IP header at `ipHeader`. Returns the segment length.
int encodeTCP(JNIEnv *env, jobject packet, uint8_t *out, jbyteArray data, const uint8_t *ipHeader);

// RFC 768 header, the placed data and the checksum (0 sent as 0xFFFF).
// Returns the datagram length.
int encodeUDP(JNIEnv *env, jobject packet, uint8_t *out, jbyteArray data, const uint8_t *ipHeader);

// Length of the ICMP message that encodeICMP writes for this packet.
[[nodiscard]] int icmpMessageLength(JNIEnv *env, jobject packet, jsize dataLength);

// RFC 792/950 message with its checksum, writing at most `room` bytes.
// Returns the message length; a length above `room` means that the data
// did not fit and was not placed.
int encodeICMP(JNIEnv *env, jobject packet, uint8_t *out, int room, jbyteArray data);

// Builds the frame of `packet` in `buffer` (FRAME_BUFFER_SIZE bytes): the
// Ethernet header when withLinkHeader and "datalink" is an EthernetPacket,
// then the IP header and transport message, the ARP body and data, or the
// bare data. Returns the frame length, or -1 with a Java exception pending:
// an encoder's, or an IOException when the frame does not fit the buffer.
// Nothing is to be sent then.
[[nodiscard]] int assembleFrame(JNIEnv *env, jobject packet, uint8_t *buffer, bool withLinkHeader);
