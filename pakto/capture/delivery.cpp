// Packet delivery: frames of an open capture become typed Java packet
// objects, handed to a receiver (batch or loop) or returned one at a time.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#ifdef PAKTO_GUARD_FRAMES
#include <vector>
#endif

#include "capture/capture.h"
#include "codec/decoders.h"
#include "codec/frame_layout.h"

namespace {

jclass classOf(const FrameLayout &layout) {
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

}  // namespace

jobject buildPacket(JNIEnv *env, const pcap_pkthdr *record, const uint8_t *frame, int32_t linktype) {
  const JavaBindings &b = javaBindings;
  const int caplen = static_cast<int>(record->caplen);
#ifdef PAKTO_GUARD_FRAMES
  // Sanitizer builds: the frame in a heap block of exactly caplen bytes, so
  // that any read past the captured bytes is reported.
  const std::vector<uint8_t> guarded(frame, frame + caplen);
  frame = guarded.data();
#endif
  const FrameLayout layout = walkFrame(frame, caplen, linktype, Rules::Typed);

  jobject packet = env->AllocObject(classOf(layout));
  if (!packet) return nullptr;
  env->CallVoidMethod(packet, b.Packet_setPacketValue, static_cast<jlong>(record->ts.tv_sec),
                      static_cast<jlong>(record->ts.tv_usec), static_cast<jint>(record->caplen),
                      static_cast<jint>(record->len));
  if (env->ExceptionCheck()) goto failed;
  {
    jobject datalink = decodeDatalink(env, frame, linktype, caplen);
    if (!datalink) goto failed;
    env->CallVoidMethod(packet, b.Packet_setDatalinkPacket, datalink);
    env->DeleteLocalRef(datalink);
    if (env->ExceptionCheck()) goto failed;
  }
  {
    // The decoders hand the fields to Java; the lengths are the walk's.
    const uint8_t *p = frame + layout.linkLength;
    const int n = caplen - layout.linkLength;
    int decoded = 0;
    switch (layout.network) {
      case Network::IPv4: decoded = decodeIPv4(env, packet, p, n); break;
      case Network::IPv6: decoded = decodeIPv6(env, packet, p, n); break;
      case Network::ARP: decoded = decodeARP(env, packet, p); break;
      default: break;
    }
    if (decoded == JAVA_EXCEPTION) goto failed;
    const uint8_t *t = p + layout.networkHeader;
    switch (layout.protocol) {
      case PROTO_ICMP:
        if (!decodeICMP(env, packet, t, layout.networkLength - layout.networkHeader)) goto failed;
        break;
      case PROTO_TCP:
        if (decodeTCP(env, packet, t) == JAVA_EXCEPTION) goto failed;
        break;
      case PROTO_UDP:
        if (!decodeUDP(env, packet, t)) goto failed;
        break;
      default: break;
    }
    if (!attachBytes(env, packet, b.Packet_setPacketHeader, frame, layout.headerBytes)) goto failed;
    if (!attachBytes(env, packet, b.Packet_setPacketData, frame + layout.headerBytes, layout.dataBytes)) goto failed;
  }
  return packet;

failed:
  env->DeleteLocalRef(packet);
  return nullptr;
}

namespace {

// The typed objects carry microseconds: a capture opened with nanosecond
// time stamps hands them over cut to microseconds, in `scaled`.
const pcap_pkthdr *inMicros(const InstanceSlot &slot, const pcap_pkthdr *record, pcap_pkthdr &scaled) {
  if (pcap_get_tstamp_precision(slot.handle) != PCAP_TSTAMP_PRECISION_NANO) return record;
  scaled = *record;
  scaled.ts.tv_usec /= 1000;
  return &scaled;
}

// The capture library's callback: `user` carries the slot index.
void onPacket(u_char *user, const pcap_pkthdr *record, const u_char *bytes) {
  const int index = static_cast<int>(reinterpret_cast<intptr_t>(user));
  InstanceSlot &slot = instanceSlots[index];
  JNIEnv *env = slot.env;
  const JavaBindings &b = javaBindings;
  // A frame that the library still hands over after the loop was broken
  // for a pending exception is dropped: no JNI call may run before the
  // Java caller has seen that exception.
  if (env->ExceptionCheck()) return;
  pcap_pkthdr scaled;
  jobject packet = buildPacket(env, inMicros(slot, record, scaled), bytes, slot.linktype);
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
    throwNew(env, "java/lang/NullPointerException", "receiver is null");
    return -1;
  }
  slot->env = env;
  slot->receiver = env->NewGlobalRef(receiver);
  if (!slot->receiver) return -1;
  const int index = static_cast<int>(slot - instanceSlots);
  // A batch waits for at most the read timeout; a loop goes on through timeouts anyway.
  const int result = reader == pcap_dispatch && !framesReady(*slot)
                         ? 0
                         : reader(slot->handle, count, onPacket, reinterpret_cast<u_char *>(static_cast<intptr_t>(index)));
  if (result == PCAP_ERROR) keepLibraryError(*slot);
  env->DeleteGlobalRef(slot->receiver);
  slot->receiver = nullptr;
  if (slot->closeRequested) {
    releaseHandle(*slot);
    slot->closeRequested = false;
  }
  return result;
}

}  // namespace

void keepLibraryError(InstanceSlot &slot) {
  std::snprintf(slot.errbuf, sizeof slot.errbuf, "%s", pcap_geterr(slot.handle));
}

bool framesReady(InstanceSlot &slot) {
  if (!slot.live || slot.timeoutMs <= 0 || pcap_getnonblock(slot.handle, slot.errbuf) != 0) return true;
  const int fd = pcap_get_selectable_fd(slot.handle);
  if (fd < 0) return true;
  // The descriptor is readable while the kernel has handed the library a
  // block of frames that it has not given back, so also while the library
  // is part-way through one.
  pollfd fds[2] = {{fd, POLLIN, 0}, {slot.wakeFd, POLLIN, 0}};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(slot.timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int ready = poll(fds, 2, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return false;
    // Woken by breakLoop: the library's read then reports the break.
    if (ready > 0 && fds[1].revents != 0) {
      uint64_t count;
      (void)!read(slot.wakeFd, &count, sizeof count);
    }
    return true;  // frames, a break, or a poll error that the read will report
  }
}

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
  if (!framesReady(*slot)) return nullptr;
  pcap_pkthdr *record = nullptr;
  const u_char *bytes = nullptr;
  const int result = pcap_next_ex(slot->handle, &record, &bytes);
  // -2 ends a file; on a live capture it is a breakLoop, read as no packet.
  if (result == PCAP_ERROR_BREAK) {
    return slot->live ? nullptr : env->GetStaticObjectField(javaBindings.Packet, javaBindings.Packet_EOF);
  }
  if (result == PCAP_ERROR) {
    keepLibraryError(*slot);
    return nullptr;
  }
  if (result == 0) return nullptr;
  slot->env = env;
  if (!bytes || !record) return nullptr;
  pcap_pkthdr scaled;
  return buildPacket(env, inMicros(*slot, record, scaled), bytes, slot->linktype);
}

// Class:     pakto_PaktoCaptor
// Method:    breakLoop
// Signature: ()V
extern "C" JNIEXPORT void JNICALL Java_pakto_PaktoCaptor_breakLoop(JNIEnv *env, jobject self) {
  if (!bindingsReady()) return;
  InstanceSlot *slot = selectSlot(env, self, javaBindings.PaktoCaptor_ID);
  if (!slot || !slot->handle) return;
  pcap_breakloop(slot->handle);
  // Ends a wait for frames of getPacket, processPacket or a batch.
  if (slot->live) {
    const uint64_t one = 1;
    (void)!write(slot->wakeFd, &one, sizeof one);
  }
}
