// IPv4 header of a packet to send, without options (RFC 791 section 3.1).
#include "codec/encoders.h"

// Copies the first `count` bytes that the address getter returns.
static bool copyAddress(JNIEnv *env, jobject ip, jmethodID getter, uint8_t *out, jsize count, const char *what) {
  auto address = static_cast<jbyteArray>(env->CallObjectMethod(ip, getter));
  if (env->ExceptionCheck()) return false;
  const bool ok = copyArray(env, address, out, count, what);
  env->DeleteLocalRef(address);
  return ok;
}

bool copyAddresses(JNIEnv *env, jobject ip, uint8_t *out, jsize count) {
  return copyAddress(env, ip, javaBindings.IPPacket_getSourceAddress, out, count, "source address") &&
         copyAddress(env, ip, javaBindings.IPPacket_getDestinationAddress, out + count, count, "destination address");
}

bool encodeIPv4(JNIEnv *env, jobject ip, uint8_t *out) {
  const JavaBindings &f = javaBindings;
  out[0] = 0x45;  // version 4, five 32-bit words
  // Type of service: precedence in the top three bits, then D, T, R and the
  // two reserved bits; an 8-bit sum, so out-of-range values wrap.
  out[1] = static_cast<uint8_t>(env->GetByteField(ip, f.IPPacket_priority) * 32 +
                                env->GetBooleanField(ip, f.IPPacket_d_flag) * 16 +
                                env->GetBooleanField(ip, f.IPPacket_t_flag) * 8 +
                                env->GetBooleanField(ip, f.IPPacket_r_flag) * 4 +
                                env->GetByteField(ip, f.IPPacket_rsv_tos));
  put16(out + 4, static_cast<uint32_t>(env->GetIntField(ip, f.IPPacket_ident)));
  // Flags and the 13-bit offset (units of 8 bytes) as one 16-bit sum.
  put16(out + 6, static_cast<uint32_t>(env->GetBooleanField(ip, f.IPPacket_rsv_frag) * 0x8000 +
                                       env->GetBooleanField(ip, f.IPPacket_dont_frag) * 0x4000 +
                                       env->GetBooleanField(ip, f.IPPacket_more_frag) * 0x2000 +
                                       env->GetShortField(ip, f.IPPacket_offset)));
  out[8] = static_cast<uint8_t>(env->GetShortField(ip, f.IPPacket_hop_limit));
  return copyAddresses(env, ip, out + 12, 4);
}
