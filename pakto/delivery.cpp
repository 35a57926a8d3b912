// Packet delivery: frames of an open capture become typed Java packet
// objects, handed to a receiver (batch or loop) or returned one at a time.
#include <cstdint>
#include <cstdio>
#ifdef PAKTO_GUARD_FRAMES
#include <vector>
#endif

#include "capture.h"
#include "decoders.h"

namespace {

constexpr int ETHERTYPE_IP = 0x0800, ETHERTYPE_ARP = 0x0806, ETHERTYPE_REVARP = 0x8035, ETHERTYPE_IPV6 = 0x86DD;
constexpr int PROTO_ICMP = 1, PROTO_TCP = 6, PROTO_UDP = 17;

// The network layer that a frame's headers allow to decode. A header that
// was not captured whole, or an IPv4 header length below 20, is not decoded:
// the frame is delivered as if its network type were unknown.
enum class Network { Unlinked, Other, IPv4, IPv6, ARP };

struct Layout {
  int linkLength;     // Hl: bytes of link header in front of the network header
  Network network;
  int protocol;       // transport protocol to decode: 1, 6, 17, or 0 for none
};

// Classifies a frame from its captured bytes alone; every read is within caplen.
Layout classify(const uint8_t *frame, int caplen, int32_t linktype) {
  Layout layout{0, Network::Unlinked, 0};
  int type;
  switch (linktype) {
    case LINKTYPE_ETHERNET:
      if (caplen < ETHERNET_HEADER) return layout;
      layout.linkLength = ETHERNET_HEADER;
      type = get16(frame + 12);
      break;
    case LINKTYPE_IEEE802:
      if (caplen < 22) return layout;
      layout.linkLength = 22;
      type = get16(frame + 20);
      break;
    case LINKTYPE_RAW:
      type = ETHERTYPE_IP;
      break;
    default:
      return layout;
  }
  layout.network = Network::Other;
  const uint8_t *p = frame + layout.linkLength;
  const int n = caplen - layout.linkLength;
  int rest = 0;  // captured bytes after the network header
  if (type == ETHERTYPE_IP) {
    if (n < IPV4_MIN_HEADER) return layout;
    const int headerLength = (p[0] & 0x0F) * 4;
    if (headerLength < IPV4_MIN_HEADER || headerLength > n) return layout;
    layout.network = Network::IPv4;
    rest = n - headerLength;
    // Only a whole packet or a first fragment carries the transport header.
    if ((get16(p + 6) & 0x1FFF) == 0) layout.protocol = p[9];
  } else if (type == ETHERTYPE_IPV6) {
    if (n < IPV6_HEADER) return layout;
    layout.network = Network::IPv6;
    const Ipv6Walk walk = walkIPv6(p, n);
    rest = n - walk.length;
    layout.protocol = walk.next;
  } else if (type == ETHERTYPE_ARP || type == ETHERTYPE_REVARP) {
    if (n >= ARP_FIXED && n >= arpLength(p)) layout.network = Network::ARP;
    return layout;
  } else {
    return layout;
  }
  const uint8_t *t = frame + caplen - rest;
  switch (layout.protocol) {
    case PROTO_TCP:
      if (rest < TCP_MIN_HEADER || tcpHeaderLength(t) < TCP_MIN_HEADER || tcpHeaderLength(t) > rest) layout.protocol = 0;
      break;
    case PROTO_UDP:
      if (rest < UDP_HEADER) layout.protocol = 0;
      break;
    case PROTO_ICMP:
      if (rest < ICMP_HEADER) layout.protocol = 0;
      break;
    default:
      layout.protocol = 0;
  }
  return layout;
}

jclass classOf(const Layout &layout) {
  const JavaBindings &b = javaBindings;
  switch (layout.protocol) {
    case PROTO_ICMP: return b.ICMPPacket;
    case PROTO_TCP: return b.TCPPacket;
    case PROTO_UDP: return b.UDPPacket;
    default: break;
  }
  switch (layout.network) {
    case Network::IPv4:
    case Network::IPv6: return b.IPPacket;
    case Network::ARP: return b.ARPPacket;
    default: return b.Packet;
  }
}

// Passes `length` bytes at `bytes` to the byte-array setter `setter`.
bool attachBytes(JNIEnv *env, jobject packet, jmethodID setter, const uint8_t *bytes, int length) {
  jbyteArray array = newBytes(env, bytes, length);
  if (!array) return false;
  env->CallVoidMethod(packet, setter, array);
  env->DeleteLocalRef(array);
  return !env->ExceptionCheck();
}

// Builds the packet object of one frame; a new local reference, or null with
// a Java exception pending. Lengths are ints: a frame of up to the largest
// snapshot length (262144 bytes) fits them.
jobject buildPacket(const pcap_pkthdr *record, const uint8_t *frame, int index) {
  InstanceSlot &slot = instanceSlots[index];
  JNIEnv *env = slot.env;
  const JavaBindings &b = javaBindings;
  const int caplen = static_cast<int>(record->caplen);
#ifdef PAKTO_GUARD_FRAMES
  // Sanitizer builds: the frame in a heap block of exactly caplen bytes, so
  // that any read past the captured bytes is reported.
  const std::vector<uint8_t> guarded(frame, frame + caplen);
  frame = guarded.data();
#endif
  const Layout layout = classify(frame, caplen, slot.linktype);

  jobject packet = env->AllocObject(classOf(layout));
  if (!packet) return nullptr;
  env->CallVoidMethod(packet, b.Packet_setPacketValue, static_cast<jlong>(record->ts.tv_sec),
                      static_cast<jlong>(record->ts.tv_usec), static_cast<jint>(record->caplen),
                      static_cast<jint>(record->len));
  if (env->ExceptionCheck()) goto failed;
  {
    jobject datalink = decodeDatalink(env, frame, slot.linktype, caplen);
    if (!datalink) goto failed;
    env->CallVoidMethod(packet, b.Packet_setDatalinkPacket, datalink);
    env->DeleteLocalRef(datalink);
    if (env->ExceptionCheck()) goto failed;
  }
  {
    const uint8_t *p = frame + layout.linkLength;
    const int n = caplen - layout.linkLength;
    int networkLength = n;  // L
    int headerLength = 0;   // Hn
    switch (layout.network) {
      case Network::IPv4:
        networkLength = get16(p + 2);
        headerLength = decodeIPv4(env, packet, p, n);
        break;
      case Network::IPv6:
        networkLength = get16(p + 4) + IPV6_HEADER;
        headerLength = decodeIPv6(env, packet, p, n);
        break;
      case Network::ARP:
        headerLength = decodeARP(env, packet, p);
        networkLength = headerLength;
        break;
      default: break;
    }
    if (headerLength == JAVA_EXCEPTION) goto failed;
    if (networkLength > n) networkLength = n;
    const int rest = networkLength - headerLength;  // R, negative when a header announces less than itself
    const uint8_t *t = p + headerLength;
    int transportLength = 0;  // Ht
    switch (layout.protocol) {
      case PROTO_ICMP:
        if (!decodeICMP(env, packet, t, rest)) goto failed;
        transportLength = ICMP_HEADER;
        break;
      case PROTO_TCP:
        transportLength = decodeTCP(env, packet, t);
        if (transportLength == JAVA_EXCEPTION) goto failed;
        break;
      case PROTO_UDP:
        if (!decodeUDP(env, packet, t)) goto failed;
        transportLength = UDP_HEADER;
        break;
      default: break;
    }
    if (transportLength > rest) transportLength = rest;
    // header + data = Hl + L <= caplen, and both counts are >= 0.
    const int headerBytes = static_cast<int>(t - frame) + transportLength;
    const int dataBytes = rest - transportLength;
    if (!attachBytes(env, packet, b.Packet_setPacketHeader, frame, headerBytes)) goto failed;
    if (!attachBytes(env, packet, b.Packet_setPacketData, frame + headerBytes, dataBytes)) goto failed;
  }
  return packet;

failed:
  env->DeleteLocalRef(packet);
  return nullptr;
}

// The capture library's callback: `user` carries the slot index.
void onPacket(u_char *user, const pcap_pkthdr *record, const u_char *bytes) {
  const int index = static_cast<int>(reinterpret_cast<intptr_t>(user));
  InstanceSlot &slot = instanceSlots[index];
  JNIEnv *env = slot.env;
  const JavaBindings &b = javaBindings;
  jobject packet = buildPacket(record, bytes, index);
  if (packet) {
    env->CallVoidMethod(slot.receiver, b.PacketReceiver_receivePacket, packet);
    env->DeleteLocalRef(packet);
  }
  // A receiver that threw (or a packet that could not be built) ends the
  // batch or loop; the exception stays pending for the Java caller.
  if (env->ExceptionCheck()) {
    pcap_breakloop(slot.handle);
    return;
  }
  env->CallStaticVoidMethod(b.Thread, b.Thread_yield);
  if (env->ExceptionCheck()) pcap_breakloop(slot.handle);
}

using Reader = int (*)(pcap_t *, int, pcap_handler, u_char *);

jint runReceiver(JNIEnv *env, jobject self, jint count, jobject receiver, Reader reader) {
  InstanceSlot *slot = openCaptorSlot(env, self);
  if (!slot) return -1;
  if (!receiver) {
    jclass npe = env->FindClass("java/lang/NullPointerException");
    if (npe) env->ThrowNew(npe, "receiver is null");
    return -1;
  }
  slot->env = env;
  slot->receiver = env->NewGlobalRef(receiver);
  if (!slot->receiver) return -1;
  const int index = static_cast<int>(slot - instanceSlots);
  const int result = reader(slot->handle, count, onPacket, reinterpret_cast<u_char *>(static_cast<intptr_t>(index)));
  env->DeleteGlobalRef(slot->receiver);
  slot->receiver = nullptr;
  if (slot->closeRequested) {
    pcap_close(slot->handle);
    slot->handle = nullptr;
    slot->closeRequested = false;
  }
  return result;
}

}  // namespace

// Class:     pakto_PaktoCaptor
// Method:    processPacket
// Signature: (ILpakto/PacketReceiver;)I
extern "C" JNIEXPORT jint JNICALL Java_pakto_PaktoCaptor_processPacket(JNIEnv *env, jobject self, jint count,
                                                                        jobject receiver) {
  return runReceiver(env, self, count, receiver, pcap_dispatch);
}

// Class:     pakto_PaktoCaptor
// Method:    loopPacket
// Signature: (ILpakto/PacketReceiver;)I
extern "C" JNIEXPORT jint JNICALL Java_pakto_PaktoCaptor_loopPacket(JNIEnv *env, jobject self, jint count,
                                                                     jobject receiver) {
  return runReceiver(env, self, count, receiver, pcap_loop);
}

// Class:     pakto_PaktoCaptor
// Method:    getPacket
// Signature: ()Lpakto/packet/Packet;
extern "C" JNIEXPORT jobject JNICALL Java_pakto_PaktoCaptor_getPacket(JNIEnv *env, jobject self) {
  InstanceSlot *slot = openCaptorSlot(env, self);
  if (!slot) return nullptr;
  pcap_pkthdr *record = nullptr;
  const u_char *bytes = nullptr;
  const int result = pcap_next_ex(slot->handle, &record, &bytes);
  if (result == PCAP_ERROR_BREAK) return env->GetStaticObjectField(javaBindings.Packet, javaBindings.Packet_EOF);
  if (result == PCAP_ERROR) {
    std::snprintf(slot->errbuf, sizeof slot->errbuf, "%s", pcap_geterr(slot->handle));
    return nullptr;
  }
  if (result == 0) return nullptr;
  slot->env = env;
  if (!bytes || !record) return nullptr;
  return buildPacket(record, bytes, static_cast<int>(slot - instanceSlots));
}

// Class:     pakto_PaktoCaptor
// Method:    breakLoop
// Signature: ()V
extern "C" JNIEXPORT void JNICALL Java_pakto_PaktoCaptor_breakLoop(JNIEnv *env, jobject self) {
  if (!bindingsReady()) return;
  InstanceSlot *slot = selectSlot(env, self, javaBindings.PaktoCaptor_ID);
  if (slot && slot->handle) pcap_breakloop(slot->handle);
}
