// IPv6 fixed header of a packet to send (RFC 2460 section 3); extension
// headers are not encoded.
#include "codec/encoders.h"

bool encodeIPv6(JNIEnv *env, jobject ip, uint8_t *out) {
  const JavaBindings &f = javaBindings;
  // Version 6, traffic class "priority", 20-bit flow label; flow-label bits
  // above bit 19 spill into the traffic class, the version stays 6.
  const uint32_t priority = static_cast<uint8_t>(env->GetByteField(ip, f.IPPacket_priority));
  const auto flow = static_cast<uint32_t>(env->GetIntField(ip, f.IPPacket_flow_label));
  put32(out, 0x60000000u | ((priority << 20 | flow) & 0x0FFFFFFFu));
  out[6] = static_cast<uint8_t>(env->GetShortField(ip, f.IPPacket_protocol));
  out[7] = static_cast<uint8_t>(env->GetShortField(ip, f.IPPacket_hop_limit));
  return copyAddresses(env, ip, out + 8, 16);
}
