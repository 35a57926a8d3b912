// IPv4 header decoder (RFC 791), also for the header that an ICMP error quotes.
#include "codec/decoders.h"
#include "pakto.h"

int decodeIPv4(JNIEnv *env, jobject ip, const uint8_t *header, int available) {
  const JavaBindings &b = javaBindings;
  const uint8_t tos = header[1];
  const uint16_t frag = get16(header + 6);
  const int headerLength = (header[0] & 0x0F) * 4;
  jbyteArray src = newBytes(env, header + 12, 4);
  jbyteArray dst = src ? newBytes(env, header + 16, 4) : nullptr;
  if (dst) {
    // The jvalue form: with sixteen parameters the method has no cached
    // signature fingerprint, and the JVM reads an argument array a little
    // faster than a va_list.
    jvalue args[16];
    args[0].b = 4;
    args[1].b = static_cast<jbyte>(tos >> 5);
    args[2].z = (tos & 0x10) != 0;
    args[3].z = (tos & 0x08) != 0;
    args[4].z = (tos & 0x04) != 0;
    args[5].b = static_cast<jbyte>(tos & 0x03);
    args[6].z = (frag & 0x8000) != 0;
    args[7].z = (frag & 0x4000) != 0;
    args[8].z = (frag & 0x2000) != 0;
    args[9].s = static_cast<jshort>(frag & 0x1FFF);
    args[10].s = static_cast<jshort>(get16(header + 2));
    args[11].s = static_cast<jshort>(get16(header + 4));
    args[12].s = static_cast<jshort>(header[8]);
    args[13].s = static_cast<jshort>(header[9]);
    args[14].l = src;
    args[15].l = dst;
    env->CallVoidMethodA(ip, b.IPPacket_setIPv4Value, args);
  }
  if (src) env->DeleteLocalRef(src);
  if (dst) env->DeleteLocalRef(dst);
  if (env->ExceptionCheck()) return JAVA_EXCEPTION;

  // Options: bytes 20 up to the header length, never past the capture.
  const int optionEnd = headerLength < available ? headerLength : available;
  if (optionEnd > IPV4_MIN_HEADER) {
    jbyteArray option = newBytes(env, header + IPV4_MIN_HEADER, optionEnd - IPV4_MIN_HEADER);
    if (option) {
      // Non-virtual: TCPPacket overrides setOption for its own options.
      env->CallNonvirtualVoidMethod(ip, b.IPPacket, b.IPPacket_setOption, option);
      env->DeleteLocalRef(option);
    }
    if (env->ExceptionCheck()) return JAVA_EXCEPTION;
  }
  return headerLength;
}
