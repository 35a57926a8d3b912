// ARP and RARP body of a frame to send (RFC 826, RFC 903).
#include "codec/encoders.h"

#include <algorithm>

int encodeARP(JNIEnv *env, jobject packet, uint8_t *out) {
  const JavaBindings &f = javaBindings;
  const auto hlen = static_cast<uint8_t>(env->GetShortField(packet, f.ARPPacket_hlen));
  const auto plen = static_cast<uint8_t>(env->GetShortField(packet, f.ARPPacket_plen));
  put16(out, static_cast<uint16_t>(env->GetShortField(packet, f.ARPPacket_hardtype)));
  put16(out + 2, static_cast<uint16_t>(env->GetShortField(packet, f.ARPPacket_prototype)));
  out[4] = hlen;
  out[5] = plen;
  put16(out + 6, static_cast<uint16_t>(env->GetShortField(packet, f.ARPPacket_operation)));

  // The addresses sit at the positions of the Ethernet/IPv4 layout (6- and
  // 4-byte addresses); other lengths overlap the next field, and every copy
  // stops at the end of the 28-byte body so that it never reaches the bytes
  // behind it.
  struct Address {
    jfieldID field;
    int start;
    int length;
    const char *name;
  };
  const Address addresses[] = {
      {f.ARPPacket_sender_hardaddr, 8, hlen, "sender_hardaddr"},
      {f.ARPPacket_sender_protoaddr, 14, plen, "sender_protoaddr"},
      {f.ARPPacket_target_hardaddr, 18, hlen, "target_hardaddr"},
      {f.ARPPacket_target_protoaddr, 24, plen, "target_protoaddr"},
  };
  for (const Address &a : addresses) {
    const int count = std::min(a.length, ARP_BODY_LENGTH - a.start);
    auto array = static_cast<jbyteArray>(env->GetObjectField(packet, a.field));
    const bool ok = count == 0 || copyArray(env, array, out + a.start, count, a.name);
    env->DeleteLocalRef(array);
    if (!ok) break;
  }
  return ARP_BODY_LENGTH;
}
