// UDP header of a datagram to send (RFC 768).
#include "codec/encoders.h"

int encodeUDP(JNIEnv *env, jobject packet, uint8_t *out, jbyteArray data, const uint8_t *ipHeader) {
  const JavaBindings &f = javaBindings;
  const jsize n = placedDataLength(dataLength(env, data), UDP_HEADER);
  const uint32_t length = static_cast<uint32_t>(UDP_HEADER + n);
  put16(out, static_cast<uint32_t>(env->GetIntField(packet, f.UDPPacket_src_port)));
  put16(out + 2, static_cast<uint32_t>(env->GetIntField(packet, f.UDPPacket_dst_port)));
  put16(out + 4, length);
  put16(out + 6, 0);
  if (n > 0) env->GetByteArrayRegion(data, 0, n, reinterpret_cast<jbyte *>(out + UDP_HEADER));
  uint16_t checksum = internetChecksum(out, length, pseudoHeaderSum(ipHeader, 17, length));
  // A computed 0 is sent as all ones: 0 means "no checksum" in UDP.
  if (checksum == 0) checksum = 0xFFFF;
  put16(out + 6, checksum);
  return static_cast<int>(length);
}
