// TCP header decoder (RFC 793).
#include "codec/decoders.h"
#include "pakto.h"

int decodeTCP(JNIEnv *env, jobject packet, const uint8_t *tcp) {
  const JavaBindings &b = javaBindings;
  const uint8_t flags = tcp[13];
  // The jvalue form, as for setIPv4Value: fourteen parameters, two of them
  // long, are too many for the JVM's cached signature fingerprint.
  jvalue args[14];
  args[0].i = get16(tcp);
  args[1].i = get16(tcp + 2);
  args[2].j = get32(tcp + 4);
  args[3].j = get32(tcp + 8);
  args[4].z = (flags & 0x20) != 0;
  args[5].z = (flags & 0x10) != 0;
  args[6].z = (flags & 0x08) != 0;
  args[7].z = (flags & 0x04) != 0;
  args[8].z = (flags & 0x02) != 0;
  args[9].z = (flags & 0x01) != 0;
  args[10].z = (flags & 0x80) != 0;
  args[11].z = (flags & 0x40) != 0;
  args[12].i = get16(tcp + 14);
  args[13].s = static_cast<jshort>(get16(tcp + 18));
  env->CallVoidMethodA(packet, b.TCPPacket_setValue, args);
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
