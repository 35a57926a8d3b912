// TCP header of a segment to send, without options (RFC 793 section 3.1).
#include "codec/encoders.h"

int encodeTCP(JNIEnv *env, jobject packet, uint8_t *out, jbyteArray data, const uint8_t *ipHeader) {
  const JavaBindings &f = javaBindings;
  const jsize n = placedDataLength(dataLength(env, data), TCP_HEADER_LENGTH);
  put16(out, static_cast<uint32_t>(env->GetIntField(packet, f.TCPPacket_src_port)));
  put16(out + 2, static_cast<uint32_t>(env->GetIntField(packet, f.TCPPacket_dst_port)));
  put32(out + 4, static_cast<uint32_t>(env->GetLongField(packet, f.TCPPacket_sequence)));
  put32(out + 8, static_cast<uint32_t>(env->GetLongField(packet, f.TCPPacket_ack_num)));
  out[12] = 5 << 4;  // data offset: 20 bytes, no options; reserved bits zero
  const jfieldID flags[] = {f.TCPPacket_rsv1, f.TCPPacket_rsv2, f.TCPPacket_urg, f.TCPPacket_ack,
                            f.TCPPacket_psh,  f.TCPPacket_rst,  f.TCPPacket_syn, f.TCPPacket_fin};
  uint8_t bits = 0;
  for (jfieldID flag : flags) bits = static_cast<uint8_t>(bits << 1 | (env->GetBooleanField(packet, flag) ? 1 : 0));
  out[13] = bits;
  put16(out + 14, static_cast<uint32_t>(env->GetIntField(packet, f.TCPPacket_window)));
  put16(out + 16, 0);
  put16(out + 18, static_cast<uint16_t>(env->GetShortField(packet, f.TCPPacket_urgent_pointer)));
  if (n > 0) env->GetByteArrayRegion(data, 0, n, reinterpret_cast<jbyte *>(out + TCP_HEADER_LENGTH));
  const uint32_t length = static_cast<uint32_t>(TCP_HEADER_LENGTH + n);
  put16(out + 16, internetChecksum(out, length, pseudoHeaderSum(ipHeader, 6, length)));
  return static_cast<int>(length);
}
