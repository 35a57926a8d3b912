// ICMP decoder (RFC 792; address masks RFC 950), with the IPv4 header that
// an error message quotes.
#include "codec/decoders.h"
#include "pakto.h"

namespace {

// ICMP header, quoted IPv4 header and the first 8 bytes of the quoted datagram.
constexpr int QUOTE_MINIMUM = 36;
constexpr int TIMESTAMP_LENGTH = 20;
constexpr int MASK_LENGTH = 12;

bool decodeQuoted(JNIEnv *env, jobject packet, const uint8_t *icmp, int length) {
  if (length < QUOTE_MINIMUM) return true;
  const JavaBindings &b = javaBindings;
  jobject quoted = env->AllocObject(b.IPPacket);
  if (!quoted) return false;
  if (decodeIPv4(env, quoted, icmp + ICMP_HEADER, length - ICMP_HEADER) != JAVA_EXCEPTION) {
    env->SetObjectField(packet, b.ICMPPacket_ippacket, quoted);
  }
  env->DeleteLocalRef(quoted);
  return !env->ExceptionCheck();
}

}  // namespace

bool decodeICMP(JNIEnv *env, jobject packet, const uint8_t *icmp, int length) {
  const JavaBindings &b = javaBindings;
  const int type = icmp[0];
  // The last two arguments carry bytes 4-7 of the header as two halves.
  env->CallVoidMethod(packet, b.ICMPPacket_setValue, static_cast<jbyte>(type), static_cast<jbyte>(icmp[1]),
                      static_cast<jshort>(get16(icmp + 2)), static_cast<jshort>(get16(icmp + 4)),
                      static_cast<jshort>(get16(icmp + 6)));
  if (env->ExceptionCheck()) return false;
  if (type == 0 || type == 8 || type > 12) {
    env->CallVoidMethod(packet, b.ICMPPacket_setID, static_cast<jshort>(get16(icmp + 4)),
                        static_cast<jshort>(get16(icmp + 6)));
    if (env->ExceptionCheck()) return false;
  }
  switch (type) {
    case 3:
      env->SetShortField(packet, b.ICMPPacket_mtu, static_cast<jshort>(get16(icmp + 6)));
      return decodeQuoted(env, packet, icmp, length);
    case 4:
    case 11:
    case 12:
      return decodeQuoted(env, packet, icmp, length);
    case 5: {
      jbyteArray gateway = newBytes(env, icmp + 4, 4);
      if (!gateway) return false;
      env->CallVoidMethod(packet, b.ICMPPacket_setRedirectIP, gateway);
      env->DeleteLocalRef(gateway);
      if (env->ExceptionCheck()) return false;
      env->SetShortField(packet, b.ICMPPacket_mtu, static_cast<jshort>(get16(icmp + 6)));
      return decodeQuoted(env, packet, icmp, length);
    }
    case 13:
    case 14:
      // Only a message that holds all three timestamps.
      if (length >= TIMESTAMP_LENGTH) {
        env->CallVoidMethod(packet, b.ICMPPacket_setTimestampValue, static_cast<jint>(get32(icmp + 8)),
                            static_cast<jint>(get32(icmp + 12)), static_cast<jint>(get32(icmp + 16)));
      }
      return !env->ExceptionCheck();
    case 17:
    case 18:
      if (length >= MASK_LENGTH) env->SetIntField(packet, b.ICMPPacket_subnetmask, static_cast<jint>(get32(icmp + 8)));
      return true;
    default:
      return true;
  }
}
