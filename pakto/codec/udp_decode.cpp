// UDP header decoder (RFC 768).
#include "codec/decoders.h"
#include "pakto.h"

bool decodeUDP(JNIEnv *env, jobject packet, const uint8_t *udp) {
  env->CallVoidMethod(packet, javaBindings.UDPPacket_setValue, static_cast<jint>(get16(udp)),
                      static_cast<jint>(get16(udp + 2)), static_cast<jint>(get16(udp + 4)));
  return !env->ExceptionCheck();
}
