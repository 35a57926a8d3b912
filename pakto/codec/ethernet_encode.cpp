// Ethernet II link header of a frame to send (IEEE 802.3 clause 3, type field).
#include "codec/encoders.h"

int encodeDatalink(JNIEnv *env, jobject packet, uint8_t *out) {
  const JavaBindings &f = javaBindings;
  jobject link = env->GetObjectField(packet, f.Packet_datalink);
  if (link == nullptr || !env->IsInstanceOf(link, f.EthernetPacket)) {
    env->DeleteLocalRef(link);
    return 0;
  }
  auto dst = static_cast<jbyteArray>(env->GetObjectField(link, f.EthernetPacket_dst_mac));
  bool ok = copyArray(env, dst, out, 6, "dst_mac");
  env->DeleteLocalRef(dst);
  if (ok) {
    auto src = static_cast<jbyteArray>(env->GetObjectField(link, f.EthernetPacket_src_mac));
    ok = copyArray(env, src, out + 6, 6, "src_mac");
    env->DeleteLocalRef(src);
  }
  if (ok) put16(out + 12, static_cast<uint16_t>(env->GetShortField(link, f.EthernetPacket_frametype)));
  env->DeleteLocalRef(link);
  // A bad address array stops the frame here: its exception is the one the
  // caller sees, before any later header could raise another.
  return ok ? ETHERNET_HEADER : JAVA_EXCEPTION;
}
