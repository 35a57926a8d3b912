// Link-layer decoder: Ethernet II headers; other link types get a bare object.
#include "codec/decoders.h"
#include "pakto.h"

jobject decodeDatalink(JNIEnv *env, const uint8_t *frame, int32_t linktype, int caplen) {
  const JavaBindings &b = javaBindings;
  if (linktype != LINKTYPE_ETHERNET || caplen < ETHERNET_HEADER) return env->AllocObject(b.DatalinkPacket);
  jobject ethernet = env->AllocObject(b.EthernetPacket);
  if (!ethernet) return nullptr;
  jbyteArray dst = newBytes(env, frame, 6);
  jbyteArray src = dst ? newBytes(env, frame + 6, 6) : nullptr;
  if (src) env->CallVoidMethod(ethernet, b.EthernetPacket_setValue, dst, src, static_cast<jshort>(get16(frame + 12)));
  if (dst) env->DeleteLocalRef(dst);
  if (src) env->DeleteLocalRef(src);
  if (env->ExceptionCheck()) {
    env->DeleteLocalRef(ethernet);
    return nullptr;
  }
  return ethernet;
}
