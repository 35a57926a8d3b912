// The binding cache of Java classes and member IDs, and the instance table.
#include "pakto.h"

#include <atomic>
#include <cstddef>
#include <mutex>

JavaBindings javaBindings;
InstanceSlot instanceSlots[MAX_INSTANCES];

namespace {

std::atomic<bool> bindingsComplete{false};
std::mutex bindingsMutex;

struct ClassEntry {
  jclass JavaBindings::*member;
  const char *name;
};

// The classes, in lookup order; PaktoCaptor comes first.
const ClassEntry CLASSES[] = {
    {&JavaBindings::PaktoCaptor, "pakto/PaktoCaptor"},
    {&JavaBindings::PacketReceiver, "pakto/PacketReceiver"},
    {&JavaBindings::Packet, "pakto/packet/Packet"},
    {&JavaBindings::DatalinkPacket, "pakto/packet/DatalinkPacket"},
    {&JavaBindings::EthernetPacket, "pakto/packet/EthernetPacket"},
    {&JavaBindings::IPPacket, "pakto/packet/IPPacket"},
    {&JavaBindings::TCPPacket, "pakto/packet/TCPPacket"},
    {&JavaBindings::UDPPacket, "pakto/packet/UDPPacket"},
    {&JavaBindings::ICMPPacket, "pakto/packet/ICMPPacket"},
    {&JavaBindings::IPv6Option, "pakto/packet/IPv6Option"},
    {&JavaBindings::ARPPacket, "pakto/packet/ARPPacket"},
    {&JavaBindings::String, "java/lang/String"},
    {&JavaBindings::Thread, "java/lang/Thread"},
    {&JavaBindings::UnknownHostException, "java/net/UnknownHostException"},
    {&JavaBindings::IOException, "java/io/IOException"},
    {&JavaBindings::PaktoSender, "pakto/PaktoSender"},
    {&JavaBindings::byteArray, "[B"},
};

struct MethodEntry {
  jclass JavaBindings::*owner;
  jmethodID JavaBindings::*member;
  const char *name;
  const char *signature;
  bool isStatic;
};

// The methods, in lookup order, then the extra cached ones.
const MethodEntry METHODS[] = {
    {&JavaBindings::PacketReceiver, &JavaBindings::PacketReceiver_receivePacket, "receivePacket", "(Lpakto/packet/Packet;)V", false},
    {&JavaBindings::Packet, &JavaBindings::Packet_setPacketValue, "setPacketValue", "(JJII)V", false},
    {&JavaBindings::Packet, &JavaBindings::Packet_setDatalinkPacket, "setDatalinkPacket", "(Lpakto/packet/DatalinkPacket;)V", false},
    {&JavaBindings::Packet, &JavaBindings::Packet_setPacketHeader, "setPacketHeader", "([B)V", false},
    {&JavaBindings::Packet, &JavaBindings::Packet_setPacketData, "setPacketData", "([B)V", false},
    {&JavaBindings::EthernetPacket, &JavaBindings::EthernetPacket_setValue, "setValue", "([B[BS)V", false},
    {&JavaBindings::IPPacket, &JavaBindings::IPPacket_setIPv4Value, "setIPv4Value", "(BBZZZBZZZSSSSS[B[B)V", false},
    {&JavaBindings::IPPacket, &JavaBindings::IPPacket_setOption, "setOption", "([B)V", false},
    {&JavaBindings::IPPacket, &JavaBindings::IPPacket_setIPv6Value, "setIPv6Value", "(BBISBS[B[B)V", false},
    {&JavaBindings::IPPacket, &JavaBindings::IPPacket_addOptionHeader, "addOptionHeader", "(Lpakto/packet/IPv6Option;)V", false},
    {&JavaBindings::TCPPacket, &JavaBindings::TCPPacket_setValue, "setValue", "(IIJJZZZZZZZZIS)V", false},
    {&JavaBindings::TCPPacket, &JavaBindings::TCPPacket_setOption, "setOption", "([B)V", false},
    {&JavaBindings::UDPPacket, &JavaBindings::UDPPacket_setValue, "setValue", "(III)V", false},
    {&JavaBindings::ICMPPacket, &JavaBindings::ICMPPacket_setValue, "setValue", "(BBSSS)V", false},
    {&JavaBindings::ICMPPacket, &JavaBindings::ICMPPacket_setID, "setID", "(SS)V", false},
    {&JavaBindings::ICMPPacket, &JavaBindings::ICMPPacket_setTimestampValue, "setTimestampValue", "(III)V", false},
    {&JavaBindings::ICMPPacket, &JavaBindings::ICMPPacket_setRedirectIP, "setRedirectIP", "([B)V", false},
    {&JavaBindings::ICMPPacket, &JavaBindings::ICMPPacket_getRedirectIP, "getRedirectIP", "()[B", false},
    {&JavaBindings::ICMPPacket, &JavaBindings::ICMPPacket_setRouterAdValue, "setRouterAdValue", "(BBS[Ljava/lang/String;[I)V", false},
    {&JavaBindings::IPv6Option, &JavaBindings::IPv6Option_setValue, "setValue", "(BBB)V", false},
    {&JavaBindings::IPv6Option, &JavaBindings::IPv6Option_setOptionData, "setOptionData", "([B)V", false},
    {&JavaBindings::IPv6Option, &JavaBindings::IPv6Option_setRoutingOption, "setRoutingOption", "(BB[[B)V", false},
    {&JavaBindings::IPv6Option, &JavaBindings::IPv6Option_setFragmentOption, "setFragmentOption", "(SZI)V", false},
    {&JavaBindings::IPv6Option, &JavaBindings::IPv6Option_setAHOption, "setAHOption", "(II)V", false},
    {&JavaBindings::IPPacket, &JavaBindings::IPPacket_getSourceAddress, "getSourceAddress", "()[B", false},
    {&JavaBindings::IPPacket, &JavaBindings::IPPacket_getDestinationAddress, "getDestinationAddress", "()[B", false},
    {&JavaBindings::ARPPacket, &JavaBindings::ARPPacket_setValue, "setValue", "(SSSSS[B[B[B[B)V", false},
    {&JavaBindings::Thread, &JavaBindings::Thread_yield, "yield", "()V", true},
};

struct FieldEntry {
  jclass JavaBindings::*owner;
  jfieldID JavaBindings::*member;
  const char *name;
  const char *signature;
  bool isStatic;
};

const FieldEntry FIELDS[] = {
    {&JavaBindings::PaktoCaptor, &JavaBindings::PaktoCaptor_ID, "ID", "I", false},
    {&JavaBindings::PaktoSender, &JavaBindings::PaktoSender_ID, "ID", "I", false},
    {&JavaBindings::PaktoCaptor, &JavaBindings::PaktoCaptor_received_packets, "received_packets", "I", false},
    {&JavaBindings::PaktoCaptor, &JavaBindings::PaktoCaptor_dropped_packets, "dropped_packets", "I", false},
    {&JavaBindings::Packet, &JavaBindings::Packet_EOF, "EOF", "Lpakto/packet/Packet;", true},
    {&JavaBindings::ICMPPacket, &JavaBindings::ICMPPacket_mtu, "mtu", "S", false},
    {&JavaBindings::ICMPPacket, &JavaBindings::ICMPPacket_subnetmask, "subnetmask", "I", false},
    {&JavaBindings::ICMPPacket, &JavaBindings::ICMPPacket_ippacket, "ippacket", "Lpakto/packet/IPPacket;", false},
};

void deleteClasses(JNIEnv *env, JavaBindings &b) {
  for (const ClassEntry &c : CLASSES) {
    if (b.*c.member) env->DeleteGlobalRef(b.*c.member);
    b.*c.member = nullptr;
  }
}

// Looks everything up into `b`; false at the first failure, with the Java
// error pending.
bool lookUp(JNIEnv *env, JavaBindings &b) {
  for (const ClassEntry &c : CLASSES) {
    jclass local = env->FindClass(c.name);
    if (!local) return false;
    b.*c.member = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    if (!(b.*c.member)) return false;
  }
  for (const MethodEntry &m : METHODS) {
    jclass owner = b.*m.owner;
    jmethodID id = m.isStatic ? env->GetStaticMethodID(owner, m.name, m.signature)
                              : env->GetMethodID(owner, m.name, m.signature);
    if (!id) return false;
    b.*m.member = id;
  }
  for (const FieldEntry &f : FIELDS) {
    jclass owner = b.*f.owner;
    jfieldID id = f.isStatic ? env->GetStaticFieldID(owner, f.name, f.signature)
                             : env->GetFieldID(owner, f.name, f.signature);
    if (!id) return false;
    b.*f.member = id;
  }
  return true;
}

}  // namespace

bool bindingsReady() { return bindingsComplete.load(std::memory_order_acquire); }

bool initBindings(JNIEnv *env) {
  if (bindingsReady()) return true;
  std::lock_guard<std::mutex> lock(bindingsMutex);
  if (bindingsComplete.load(std::memory_order_relaxed)) return true;
  JavaBindings filled{};
  if (!lookUp(env, filled)) {
    if (env->ExceptionCheck()) env->ExceptionDescribe();
    deleteClasses(env, filled);
    return false;
  }
  javaBindings = filled;
  bindingsComplete.store(true, std::memory_order_release);
  return true;
}

int slotIndex(JNIEnv *env, jobject self, jfieldID idField) {
  jint id = env->GetIntField(self, idField);
  return id >= 0 && id < MAX_INSTANCES ? static_cast<int>(id) : -1;
}

InstanceSlot *selectSlot(JNIEnv *env, jobject self, jfieldID idField) {
  int index = slotIndex(env, self, idField);
  return index < 0 ? nullptr : &instanceSlots[index];
}

void throwNew(JNIEnv *env, const char *className, const char *message) {
  jclass c = env->FindClass(className);
  if (c) {
    env->ThrowNew(c, message);
    env->DeleteLocalRef(c);
  }
}

void throwIOException(JNIEnv *env, const char *message) {
  if (bindingsReady()) {
    env->ThrowNew(javaBindings.IOException, message);
    return;
  }
  throwNew(env, "java/io/IOException", message);
}

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM *, void *) { return JNI_VERSION_1_8; }
