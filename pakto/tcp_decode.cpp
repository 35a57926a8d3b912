// TCP header decoder (RFC 793).
#include "decoders.h"
#include "pakto.h"

int decodeTCP(JNIEnv *env, jobject packet, const uint8_t *tcp) {
  const JavaBindings &b = javaBindings;
  const uint8_t flags = tcp[13];
  env->CallVoidMethod(packet, b.TCPPacket_setValue, static_cast<jint>(get16(tcp)), static_cast<jint>(get16(tcp + 2)),
                      static_cast<jlong>(get32(tcp + 4)), static_cast<jlong>(get32(tcp + 8)),
                      static_cast<jboolean>((flags & 0x20) != 0), static_cast<jboolean>((flags & 0x10) != 0),
                      static_cast<jboolean>((flags & 0x08) != 0), static_cast<jboolean>((flags & 0x04) != 0),
                      static_cast<jboolean>((flags & 0x02) != 0), static_cast<jboolean>((flags & 0x01) != 0),
                      static_cast<jboolean>((flags & 0x80) != 0), static_cast<jboolean>((flags & 0x40) != 0),
                      static_cast<jint>(get16(tcp + 14)), static_cast<jshort>(get16(tcp + 18)));
  if (env->ExceptionCheck()) return JAVA_EXCEPTION;
  const int headerLength = tcpHeaderLength(tcp);
  if (headerLength > TCP_MIN_HEADER) {
    jbyteArray option = newBytes(env, tcp + TCP_MIN_HEADER, headerLength - TCP_MIN_HEADER);
    if (option) {
      env->CallVoidMethod(packet, b.TCPPacket_setOption, option);
      env->DeleteLocalRef(option);
    }
    if (env->ExceptionCheck()) return JAVA_EXCEPTION;
  }
  return headerLength;
}
