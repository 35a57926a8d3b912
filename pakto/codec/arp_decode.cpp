// ARP and RARP decoder (RFC 826, RFC 903): one layout for both.
#include "codec/decoders.h"
#include "pakto.h"

int decodeARP(JNIEnv *env, jobject packet, const uint8_t *arp) {
  const int hln = arp[4], pln = arp[5];
  const int senderProto = ARP_FIXED + hln, targetHard = senderProto + pln, targetProto = targetHard + hln;
  jbyteArray arrays[4] = {
      newBytes(env, arp + ARP_FIXED, hln),
      nullptr, nullptr, nullptr};
  if (arrays[0]) arrays[1] = newBytes(env, arp + senderProto, pln);
  if (arrays[1]) arrays[2] = newBytes(env, arp + targetHard, hln);
  if (arrays[2]) arrays[3] = newBytes(env, arp + targetProto, pln);
  if (arrays[3]) {
    env->CallVoidMethod(packet, javaBindings.ARPPacket_setValue, static_cast<jshort>(get16(arp)),
                        static_cast<jshort>(get16(arp + 2)), static_cast<jshort>(hln), static_cast<jshort>(pln),
                        static_cast<jshort>(get16(arp + 6)), arrays[0], arrays[1], arrays[2], arrays[3]);
  }
  for (jbyteArray a : arrays) {
    if (a) env->DeleteLocalRef(a);
  }
  if (env->ExceptionCheck()) return JAVA_EXCEPTION;
  return targetProto + pln;
}
