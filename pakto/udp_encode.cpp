// UDP header of a datagram to send (RFC 768).
#include "encoders.h"

jsize udpPlacedLength(jsize dataLength) {
  // Keeps an IPv4 datagram (20 + 8 header bytes) within the frame buffer.
  const jsize room = FRAME_BUFFER_SIZE - IPV4_HEADER_LENGTH - UDP_HEADER_LENGTH;
  return dataLength > room ? room : dataLength;
}

int encodeUDP(JNIEnv *env, jobject packet, uint8_t *out, jbyteArray data, const uint8_t *ipHeader) {
  const SendFields &f = *sendFields(env);
  const jsize n = udpPlacedLength(dataLength(env, data));
  const uint32_t length = static_cast<uint32_t>(UDP_HEADER_LENGTH + n);
  put16(out, static_cast<uint32_t>(env->GetIntField(packet, f.UDPPacket_src_port)));
  put16(out + 2, static_cast<uint32_t>(env->GetIntField(packet, f.UDPPacket_dst_port)));
  put16(out + 4, length);
  put16(out + 6, 0);
  if (n > 0) env->GetByteArrayRegion(data, 0, n, reinterpret_cast<jbyte *>(out + UDP_HEADER_LENGTH));
  uint16_t checksum = internetChecksum(out, length, pseudoHeaderSum(ipHeader, 17, length));
  // A computed 0 is sent as all ones: 0 means "no checksum" in UDP.
  if (checksum == 0) checksum = 0xFFFF;
  put16(out + 6, checksum);
  return static_cast<int>(length);
}
