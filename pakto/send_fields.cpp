// Field IDs of the packet classes for the encoders, the sender and the
// writer, looked up once on the classes of the binding cache.
#include "encoders.h"

#include <atomic>
#include <mutex>

namespace {

SendFields fields;
std::atomic<bool> fieldsReady{false};
std::mutex fieldsLock;

enum class Owner { Packet, EthernetPacket, ARPPacket, IPPacket, TCPPacket, UDPPacket, ICMPPacket };

struct FieldEntry {
  jfieldID SendFields::*slot;
  Owner owner;
  const char *name;
  const char *signature;
};

// Every field that the send and write side reads, with its JNI type.
const FieldEntry FIELD_TABLE[] = {
    {&SendFields::Packet_datalink, Owner::Packet, "datalink", "Lpakto/packet/DatalinkPacket;"},
    {&SendFields::Packet_data, Owner::Packet, "data", "[B"},
    {&SendFields::Packet_header, Owner::Packet, "header", "[B"},
    {&SendFields::Packet_sec, Owner::Packet, "sec", "J"},
    {&SendFields::Packet_usec, Owner::Packet, "usec", "J"},
    {&SendFields::Packet_caplen, Owner::Packet, "caplen", "I"},
    {&SendFields::Packet_len, Owner::Packet, "len", "I"},
    {&SendFields::EthernetPacket_src_mac, Owner::EthernetPacket, "src_mac", "[B"},
    {&SendFields::EthernetPacket_dst_mac, Owner::EthernetPacket, "dst_mac", "[B"},
    {&SendFields::EthernetPacket_frametype, Owner::EthernetPacket, "frametype", "S"},
    {&SendFields::ARPPacket_hardtype, Owner::ARPPacket, "hardtype", "S"},
    {&SendFields::ARPPacket_prototype, Owner::ARPPacket, "prototype", "S"},
    {&SendFields::ARPPacket_operation, Owner::ARPPacket, "operation", "S"},
    {&SendFields::ARPPacket_hlen, Owner::ARPPacket, "hlen", "S"},
    {&SendFields::ARPPacket_plen, Owner::ARPPacket, "plen", "S"},
    {&SendFields::ARPPacket_sender_hardaddr, Owner::ARPPacket, "sender_hardaddr", "[B"},
    {&SendFields::ARPPacket_sender_protoaddr, Owner::ARPPacket, "sender_protoaddr", "[B"},
    {&SendFields::ARPPacket_target_hardaddr, Owner::ARPPacket, "target_hardaddr", "[B"},
    {&SendFields::ARPPacket_target_protoaddr, Owner::ARPPacket, "target_protoaddr", "[B"},
    {&SendFields::IPPacket_version, Owner::IPPacket, "version", "B"},
    {&SendFields::IPPacket_priority, Owner::IPPacket, "priority", "B"},
    {&SendFields::IPPacket_rsv_tos, Owner::IPPacket, "rsv_tos", "B"},
    {&SendFields::IPPacket_d_flag, Owner::IPPacket, "d_flag", "Z"},
    {&SendFields::IPPacket_t_flag, Owner::IPPacket, "t_flag", "Z"},
    {&SendFields::IPPacket_r_flag, Owner::IPPacket, "r_flag", "Z"},
    {&SendFields::IPPacket_rsv_frag, Owner::IPPacket, "rsv_frag", "Z"},
    {&SendFields::IPPacket_dont_frag, Owner::IPPacket, "dont_frag", "Z"},
    {&SendFields::IPPacket_more_frag, Owner::IPPacket, "more_frag", "Z"},
    {&SendFields::IPPacket_offset, Owner::IPPacket, "offset", "S"},
    {&SendFields::IPPacket_ident, Owner::IPPacket, "ident", "I"},
    {&SendFields::IPPacket_hop_limit, Owner::IPPacket, "hop_limit", "S"},
    {&SendFields::IPPacket_protocol, Owner::IPPacket, "protocol", "S"},
    {&SendFields::IPPacket_flow_label, Owner::IPPacket, "flow_label", "I"},
    {&SendFields::TCPPacket_src_port, Owner::TCPPacket, "src_port", "I"},
    {&SendFields::TCPPacket_dst_port, Owner::TCPPacket, "dst_port", "I"},
    {&SendFields::TCPPacket_window, Owner::TCPPacket, "window", "I"},
    {&SendFields::TCPPacket_sequence, Owner::TCPPacket, "sequence", "J"},
    {&SendFields::TCPPacket_ack_num, Owner::TCPPacket, "ack_num", "J"},
    {&SendFields::TCPPacket_urgent_pointer, Owner::TCPPacket, "urgent_pointer", "S"},
    {&SendFields::TCPPacket_rsv1, Owner::TCPPacket, "rsv1", "Z"},
    {&SendFields::TCPPacket_rsv2, Owner::TCPPacket, "rsv2", "Z"},
    {&SendFields::TCPPacket_urg, Owner::TCPPacket, "urg", "Z"},
    {&SendFields::TCPPacket_ack, Owner::TCPPacket, "ack", "Z"},
    {&SendFields::TCPPacket_psh, Owner::TCPPacket, "psh", "Z"},
    {&SendFields::TCPPacket_rst, Owner::TCPPacket, "rst", "Z"},
    {&SendFields::TCPPacket_syn, Owner::TCPPacket, "syn", "Z"},
    {&SendFields::TCPPacket_fin, Owner::TCPPacket, "fin", "Z"},
    {&SendFields::UDPPacket_src_port, Owner::UDPPacket, "src_port", "I"},
    {&SendFields::UDPPacket_dst_port, Owner::UDPPacket, "dst_port", "I"},
    {&SendFields::ICMPPacket_type, Owner::ICMPPacket, "type", "B"},
    {&SendFields::ICMPPacket_code, Owner::ICMPPacket, "code", "B"},
    {&SendFields::ICMPPacket_id, Owner::ICMPPacket, "id", "S"},
    {&SendFields::ICMPPacket_seq, Owner::ICMPPacket, "seq", "S"},
    {&SendFields::ICMPPacket_orig_timestamp, Owner::ICMPPacket, "orig_timestamp", "I"},
    {&SendFields::ICMPPacket_recv_timestamp, Owner::ICMPPacket, "recv_timestamp", "I"},
    {&SendFields::ICMPPacket_trans_timestamp, Owner::ICMPPacket, "trans_timestamp", "I"},
};
static_assert(sizeof FIELD_TABLE / sizeof FIELD_TABLE[0] == sizeof(SendFields) / sizeof(jfieldID),
              "every member of SendFields has one table entry");

jclass ownerClass(Owner owner) {
  switch (owner) {
    case Owner::Packet: return javaBindings.Packet;
    case Owner::EthernetPacket: return javaBindings.EthernetPacket;
    case Owner::ARPPacket: return javaBindings.ARPPacket;
    case Owner::IPPacket: return javaBindings.IPPacket;
    case Owner::TCPPacket: return javaBindings.TCPPacket;
    case Owner::UDPPacket: return javaBindings.UDPPacket;
    case Owner::ICMPPacket: return javaBindings.ICMPPacket;
  }
  return nullptr;
}

}  // namespace

const SendFields *sendFields(JNIEnv *env) {
  if (fieldsReady.load(std::memory_order_acquire)) return &fields;
  if (!initBindings(env)) {
    throwIOException(env, BINDINGS_FAILED_MESSAGE);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(fieldsLock);
  if (fieldsReady.load(std::memory_order_relaxed)) return &fields;
  SendFields found{};
  for (const FieldEntry &entry : FIELD_TABLE) {
    // A missing field leaves its NoSuchFieldError pending for the caller.
    jfieldID id = env->GetFieldID(ownerClass(entry.owner), entry.name, entry.signature);
    if (id == nullptr) return nullptr;
    found.*entry.slot = id;
  }
  fields = found;
  fieldsReady.store(true, std::memory_order_release);
  return &fields;
}

bool copyArray(JNIEnv *env, jbyteArray array, uint8_t *out, jsize count, const char *what) {
  if (array == nullptr) {
    throwNew(env, "java/lang/NullPointerException", what);
    return false;
  }
  env->GetByteArrayRegion(array, 0, count, reinterpret_cast<jbyte *>(out));
  return !env->ExceptionCheck();
}

jsize dataLength(JNIEnv *env, jbyteArray data) { return data == nullptr ? 0 : env->GetArrayLength(data); }
