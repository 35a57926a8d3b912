// PaktoSender natives: frames built from packet objects, sent through a
// capture device or a raw IP socket.
#include "send/sender.h"

#include "codec/encoders.h"

#include <netinet/in.h>
#include <pcap.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// The process-wide raw sockets: IPv4 with header inclusion, and IPv6 for
// packets whose "version" is not 4 (header inclusion is implied for
// IPPROTO_RAW on Linux). -1 while closed.
int rawSocket = -1;
int rawSocket6 = -1;

void throwTooLarge(JNIEnv *env, long long length) {
  char message[96];
  std::snprintf(message, sizeof message, "Frame of %lld bytes exceeds the %d-byte frame buffer.", length,
                FRAME_BUFFER_SIZE);
  throwIOException(env, message);
}

// Makes room for `length` bytes at `pos`: refuses a frame that would pass
// the end of the buffer, and zeroes the bytes so that no field an encoder
// leaves alone carries stale stack contents.
bool reserve(JNIEnv *env, uint8_t *buffer, long long pos, long long length) {
  if (pos + length > FRAME_BUFFER_SIZE) {
    throwTooLarge(env, pos + length);
    return false;
  }
  std::memset(buffer + pos, 0, static_cast<size_t>(length));
  return true;
}

void copyData(JNIEnv *env, jbyteArray data, jsize length, uint8_t *out) {
  if (length > 0) env->GetByteArrayRegion(data, 0, length, reinterpret_cast<jbyte *>(out));
}

// What assembleFrame builds: an IP packet with its transport, an ARP body,
// or bare data.
enum class Kind { TCP, UDP, ICMP, IP, ARP, Other };

// The packet's kind, tested from the most specific class down. TCPPacket,
// UDPPacket and ICMPPacket extend IPPacket, so the common TCP and UDP
// packets take one or two instance tests instead of two or three.
Kind kindOf(JNIEnv *env, jobject packet) {
  const JavaBindings &b = javaBindings;
  if (env->IsInstanceOf(packet, b.TCPPacket)) return Kind::TCP;
  if (env->IsInstanceOf(packet, b.UDPPacket)) return Kind::UDP;
  if (env->IsInstanceOf(packet, b.ICMPPacket)) return Kind::ICMP;
  if (env->IsInstanceOf(packet, b.IPPacket)) return Kind::IP;
  if (env->IsInstanceOf(packet, b.ARPPacket)) return Kind::ARP;
  return Kind::Other;
}

// IP header, transport message and data at buffer + pos; the frame length,
// or -1 with an exception pending. The caller checks for an exception that
// the transport encoders leave.
int assembleIP(JNIEnv *env, jobject packet, Kind kind, uint8_t *buffer, int pos, jbyteArray data,
               jsize dataBytes) {
  const JavaBindings &f = javaBindings;
  const bool v4 = env->GetByteField(packet, f.IPPacket_version) == 4;
  const int h = v4 ? IPV4_HEADER_LENGTH : IPV6_HEADER;
  long long t = dataBytes;
  switch (kind) {
    case Kind::TCP: t = TCP_HEADER_LENGTH + placedDataLength(dataBytes, TCP_HEADER_LENGTH); break;
    case Kind::UDP: t = UDP_HEADER + placedDataLength(dataBytes, UDP_HEADER); break;
    case Kind::ICMP: t = icmpMessageLength(env, packet, dataBytes); break;
    default: break;
  }
  if (!reserve(env, buffer, pos, h + t)) return -1;

  uint8_t *ip = buffer + pos;
  uint8_t *transport = ip + h;
  uint8_t *protocol = v4 ? ip + 9 : ip + 6;
  if (!(v4 ? encodeIPv4(env, packet, ip) : encodeIPv6(env, packet, ip))) return -1;
  switch (kind) {
    case Kind::TCP:
      *protocol = 6;
      t = encodeTCP(env, packet, transport, data, ip);
      break;
    case Kind::UDP:
      *protocol = 17;
      t = encodeUDP(env, packet, transport, data, ip);
      break;
    case Kind::ICMP:
      t = encodeICMP(env, packet, transport, FRAME_BUFFER_SIZE - pos - h, data);
      if (env->ExceptionCheck()) return -1;  // before a second exception could be thrown
      if (pos + h + t > FRAME_BUFFER_SIZE) {
        throwTooLarge(env, pos + h + t);
        return -1;
      }
      *protocol = 1;
      break;
    default:
      // IPv6 keeps the next header that encodeIPv6 took from "protocol".
      if (v4) *protocol = static_cast<uint8_t>(env->GetShortField(packet, f.IPPacket_protocol));
      copyData(env, data, dataBytes, transport);
      break;
  }
  if (v4) {
    put16(ip + 2, static_cast<uint32_t>(IPV4_HEADER_LENGTH + t));
    put16(ip + 10, internetChecksum(ip, IPV4_HEADER_LENGTH, 0));
  } else {
    put16(ip + 4, static_cast<uint32_t>(t));
  }
  return static_cast<int>(pos + h + t);
}

}  // namespace

int assembleFrame(JNIEnv *env, jobject packet, uint8_t *buffer, bool withLinkHeader) {
  int pos = 0;
  if (withLinkHeader) {
    std::memset(buffer, 0, ETHERNET_HEADER);
    pos = encodeDatalink(env, packet, buffer);
    if (pos < 0) return -1;
  }
  auto data = static_cast<jbyteArray>(env->GetObjectField(packet, javaBindings.Packet_data));
  const jsize dataBytes = dataLength(env, data);
  int length = -1;
  const Kind kind = kindOf(env, packet);
  if (kind == Kind::ARP) {
    // The data, if any, follows the 28-byte body.
    if (reserve(env, buffer, pos, static_cast<long long>(ARP_BODY_LENGTH) + dataBytes)) {
      (void)encodeARP(env, packet, buffer + pos);
      if (!env->ExceptionCheck()) copyData(env, data, dataBytes, buffer + pos + ARP_BODY_LENGTH);
      length = pos + ARP_BODY_LENGTH + dataBytes;
    }
  } else if (kind != Kind::Other) {
    length = assembleIP(env, packet, kind, buffer, pos, data, dataBytes);
  } else if (reserve(env, buffer, pos, dataBytes)) {
    copyData(env, data, dataBytes, buffer + pos);
    length = pos + dataBytes;
  }
  env->DeleteLocalRef(data);
  // One test for every path: a transport encoder's exception, or one of the
  // data copies'.
  return length < 0 || env->ExceptionCheck() ? -1 : length;
}

InstanceSlot *senderSlot(JNIEnv *env, jobject self) {
  InstanceSlot *slot = selectSlot(env, self, javaBindings.PaktoSender_ID);
  if (slot == nullptr) throwIOException(env, INVALID_ID_MESSAGE);
  return slot;
}

int deviceFrame(JNIEnv *env, jobject packet, uint8_t *buffer) {
  if (packet == nullptr) {
    throwIOException(env, NULL_PACKET_MESSAGE);
    return -1;
  }
  const int length = assembleFrame(env, packet, buffer, true);
  if (length < 0 || length >= MINIMUM_FRAME_LENGTH) return length;
  // Padded with zeros to Ethernet's minimum.
  std::memset(buffer + length, 0, static_cast<size_t>(MINIMUM_FRAME_LENGTH - length));
  return MINIMUM_FRAME_LENGTH;
}

bool rawSocketOpen() { return rawSocket >= 0; }

int rawSocketFor(const uint8_t *packet, sockaddr_storage &to, socklen_t &toLength) {
  to = sockaddr_storage{};
  if ((packet[0] >> 4) == 4) {
    // The destination is the IPv4 header's own, bytes 16-19.
    auto *v4 = reinterpret_cast<sockaddr_in *>(&to);
    v4->sin_family = AF_INET;
    std::memcpy(&v4->sin_addr, packet + 16, 4);
    toLength = sizeof(sockaddr_in);
    return rawSocket;
  }
  // The IPv6 header's destination, bytes 24-39.
  auto *v6 = reinterpret_cast<sockaddr_in6 *>(&to);
  v6->sin6_family = AF_INET6;
  std::memcpy(&v6->sin6_addr, packet + 24, 16);
  toLength = sizeof(sockaddr_in6);
  return rawSocket6;
}

int rawPacket(JNIEnv *env, jobject packet, uint8_t *buffer, int &length, sockaddr_storage &to,
              socklen_t &toLength) {
  if (packet == nullptr || !env->IsInstanceOf(packet, javaBindings.IPPacket)) {
    throwIOException(env, NOT_IP_MESSAGE);
    return -1;
  }
  if (rawSocket < 0) {
    throwIOException(env, NO_RAW_SOCKET_MESSAGE);
    return -1;
  }
  length = assembleFrame(env, packet, buffer, false);
  if (length < 0) return -1;
  const int s = rawSocketFor(buffer, to, toLength);
  if (s < 0) throwIOException(env, NO_RAW_SOCKET6_MESSAGE);
  return s;
}

// Class:     pakto_PaktoSender
// Method:    nativeOpenDevice
// Signature: (Ljava/lang/String;)Ljava/lang/String;
extern "C" JNIEXPORT jstring JNICALL Java_pakto_PaktoSender_nativeOpenDevice(JNIEnv *env, jobject self,
                                                                            jstring device) {
  if (!initBindings(env)) return env->NewStringUTF(BINDINGS_FAILED_MESSAGE);
  const int id = slotIndex(env, self, javaBindings.PaktoSender_ID);
  if (id < 0) return env->NewStringUTF(INVALID_ID_MESSAGE);
  InstanceSlot &slot = instanceSlots[id];
  if (slot.handle != nullptr) return env->NewStringUTF("Another Pakto instance is being used.");
  if (device == nullptr) return env->NewStringUTF("Please specify device name.");
  resetSlot(slot);
  slot.env = env;
  const char *name = env->GetStringUTFChars(device, nullptr);
  if (name == nullptr) return nullptr;
  slot.handle = pcap_open_live(name, 65535, 0, 1000, slot.errbuf);
  env->ReleaseStringUTFChars(device, name);
  if (slot.handle == nullptr) return env->NewStringUTF(slot.errbuf);
  return nullptr;
}

// Class:     pakto_PaktoSender
// Method:    nativeCloseDevice
// Signature: ()V
extern "C" JNIEXPORT void JNICALL Java_pakto_PaktoSender_nativeCloseDevice(JNIEnv *env, jobject self) {
  if (!initBindings(env)) return;
  // An ID outside the table has nothing to close.
  InstanceSlot *slot = selectSlot(env, self, javaBindings.PaktoSender_ID);
  if (slot == nullptr) return;
  releaseHandle(*slot);
}

// Class:     pakto_PaktoSender
// Method:    nativeSendPacket
// Signature: (Lpakto/packet/Packet;)V
extern "C" JNIEXPORT void JNICALL Java_pakto_PaktoSender_nativeSendPacket(JNIEnv *env, jobject self,
                                                                         jobject packet) {
  if (!requireBindings(env)) return;
  InstanceSlot *slot = senderSlot(env, self);
  if (slot == nullptr) return;
  if (slot->handle == nullptr) return throwIOException(env, SLOT_NOT_OPEN_MESSAGE);
  uint8_t buffer[FRAME_BUFFER_SIZE];
  const int length = deviceFrame(env, packet, buffer);
  if (length < 0) return;
  if (pcap_sendpacket(slot->handle, buffer, length) < 0) throwIOException(env, pcap_geterr(slot->handle));
}

// Class:     pakto_PaktoSender
// Method:    nativeOpenRawSocket
// Signature: ()V
extern "C" JNIEXPORT void JNICALL Java_pakto_PaktoSender_nativeOpenRawSocket(JNIEnv *env, jobject) {
  if (!requireBindings(env)) return;
  if (rawSocket >= 0) return throwIOException(env, "Raw Socket is already opened.");
  const int s = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
  if (s < 0) return throwIOException(env, "Failed to create raw socket.");
  // The packets carry their own IPv4 header.
  const int on = 1;
  (void)setsockopt(s, IPPROTO_IP, IP_HDRINCL, &on, sizeof on);
  rawSocket = s;
  // Best effort: without IPv6 only IPv6 sends are refused.
  rawSocket6 = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
}

// Class:     pakto_PaktoSender
// Method:    nativeCloseRawSocket
// Signature: ()V
extern "C" JNIEXPORT void JNICALL Java_pakto_PaktoSender_nativeCloseRawSocket(JNIEnv *, jobject) {
  if (rawSocket < 0) return;
  close(rawSocket);
  rawSocket = -1;
  if (rawSocket6 >= 0) close(rawSocket6);
  rawSocket6 = -1;
}

// Class:     pakto_PaktoSender
// Method:    nativeSendPacketViaRawSocket
// Signature: (Lpakto/packet/Packet;)V
extern "C" JNIEXPORT void JNICALL Java_pakto_PaktoSender_nativeSendPacketViaRawSocket(JNIEnv *env, jobject,
                                                                                     jobject packet) {
  if (!requireBindings(env)) return;
  uint8_t buffer[FRAME_BUFFER_SIZE];
  int length;
  sockaddr_storage to;
  socklen_t toLength;
  const int s = rawPacket(env, packet, buffer, length, to, toLength);
  if (s < 0) return;
  if (sendto(s, buffer, static_cast<size_t>(length), 0, reinterpret_cast<sockaddr *>(&to), toLength) < 0)
    throwIOException(env, SENDTO_FAILED_MESSAGE);
}
