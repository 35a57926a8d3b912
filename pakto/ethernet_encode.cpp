// Ethernet II link header of a frame to send (IEEE 802.3 clause 3, type field).
#include "encoders.h"

int encodeDatalink(JNIEnv *env, jobject packet, uint8_t *out) {
  const SendFields &f = *sendFields(env);
  jobject link = env->GetObjectField(packet, f.Packet_datalink);
  if (link == nullptr || !env->IsInstanceOf(link, javaBindings.EthernetPacket)) {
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
  // A bad address array is reported here and the frame goes on with those
  // bytes left zero. With both copies done (each checked) nothing can be
  // pending.
  if (!ok && env->ExceptionCheck()) env->ExceptionDescribe();
  return ETHERNET_HEADER;
}
