// ICMP message of a packet to send (RFC 792; address masks RFC 950).
#include "codec/encoders.h"

// How the bytes after the 4-byte type/code/checksum head are laid out.
enum class IcmpLayout { Echo, Error, Redirect, Timestamp, AddressMask, Other };

static IcmpLayout layoutOf(uint8_t type) {
  switch (type) {
    case 0: case 8: return IcmpLayout::Echo;
    case 3: case 4: case 11: case 12: return IcmpLayout::Error;
    case 5: return IcmpLayout::Redirect;
    case 13: case 14: return IcmpLayout::Timestamp;
    case 17: case 18: return IcmpLayout::AddressMask;
    default: return IcmpLayout::Other;
  }
}

// Error and redirect messages quote a 20-byte IPv4 header and 4 bytes of
// the offending datagram, or carry nothing after byte 7.
static constexpr int ICMP_QUOTING_LENGTH = 8 + IPV4_HEADER_LENGTH + 4;
static constexpr int ICMP_BARE_ERROR_LENGTH = 12;

static int quotedLength(JNIEnv *env, jobject packet) {
  jobject quoted = env->GetObjectField(packet, javaBindings.ICMPPacket_ippacket);
  const bool present = quoted != nullptr;
  env->DeleteLocalRef(quoted);
  return present ? ICMP_QUOTING_LENGTH : ICMP_BARE_ERROR_LENGTH;
}

int icmpMessageLength(JNIEnv *env, jobject packet, jsize dataLength) {
  const JavaBindings &f = javaBindings;
  switch (layoutOf(static_cast<uint8_t>(env->GetByteField(packet, f.ICMPPacket_type)))) {
    case IcmpLayout::Echo:
    case IcmpLayout::Other: return 8 + dataLength;
    case IcmpLayout::Error:
    case IcmpLayout::Redirect: return quotedLength(env, packet);
    case IcmpLayout::Timestamp: return 20;
    case IcmpLayout::AddressMask: return 12;
  }
  return 8;
}

static void putIdAndSequence(JNIEnv *env, jobject packet, uint8_t *out, const JavaBindings &f) {
  put16(out + 4, static_cast<uint16_t>(env->GetShortField(packet, f.ICMPPacket_id)));
  put16(out + 6, static_cast<uint16_t>(env->GetShortField(packet, f.ICMPPacket_seq)));
}

// The quoted IPv4 header of an error message, whatever the quoted packet's
// version; its length, protocol and checksum bytes stay zero.
static int putQuoted(JNIEnv *env, jobject packet, uint8_t *out) {
  jobject quoted = env->GetObjectField(packet, javaBindings.ICMPPacket_ippacket);
  if (quoted == nullptr) return ICMP_BARE_ERROR_LENGTH;
  // An exception stays pending for the frame assembly, which sends nothing.
  (void)encodeIPv4(env, quoted, out + 8);
  env->DeleteLocalRef(quoted);
  return ICMP_QUOTING_LENGTH;
}

int encodeICMP(JNIEnv *env, jobject packet, uint8_t *out, int room, jbyteArray data) {
  const JavaBindings &f = javaBindings;
  const auto type = static_cast<uint8_t>(env->GetByteField(packet, f.ICMPPacket_type));
  out[0] = type;
  out[1] = static_cast<uint8_t>(env->GetByteField(packet, f.ICMPPacket_code));
  put16(out + 2, 0);
  int length = 8;
  switch (layoutOf(type)) {
    case IcmpLayout::Echo:
    case IcmpLayout::Other: {
      // Echo messages carry the data after identifier and sequence number.
      // Other types are laid out the same way: bytes 4-7 are what the
      // decoder reads as identifier and sequence number, then the data.
      putIdAndSequence(env, packet, out, f);
      // The caller sized the frame from the same array; the room bound only
      // matters when another thread changed "type" in between.
      const jsize n = dataLength(env, data);
      if (n > room - 8) return 8 + n;  // neither placed nor summed
      if (n > 0) env->GetByteArrayRegion(data, 0, n, reinterpret_cast<jbyte *>(out + 8));
      length = 8 + n;
      break;
    }
    case IcmpLayout::Redirect: {
      auto gateway = static_cast<jbyteArray>(env->CallObjectMethod(packet, javaBindings.ICMPPacket_getRedirectIP));
      if (!env->ExceptionCheck() && gateway != nullptr) (void)copyArray(env, gateway, out + 4, 4, "gateway address");
      env->DeleteLocalRef(gateway);
      if (env->ExceptionCheck()) return length;
      length = putQuoted(env, packet, out);
      break;
    }
    case IcmpLayout::Error: length = putQuoted(env, packet, out); break;
    case IcmpLayout::Timestamp:
      putIdAndSequence(env, packet, out, f);
      put32(out + 8, static_cast<uint32_t>(env->GetIntField(packet, f.ICMPPacket_orig_timestamp)));
      put32(out + 12, static_cast<uint32_t>(env->GetIntField(packet, f.ICMPPacket_recv_timestamp)));
      put32(out + 16, static_cast<uint32_t>(env->GetIntField(packet, f.ICMPPacket_trans_timestamp)));
      length = 20;
      break;
    case IcmpLayout::AddressMask:
      putIdAndSequence(env, packet, out, f);
      put32(out + 8, static_cast<uint32_t>(env->GetIntField(packet, javaBindings.ICMPPacket_subnetmask)));
      length = 12;
      break;
  }
  put16(out + 2, internetChecksum(out, static_cast<size_t>(length), 0));
  return length;
}
