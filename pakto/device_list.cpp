// PaktoCaptor.getDeviceList: the host's capture devices as NetworkInterface
// objects, with link type, hardware address and IP addresses.
#include "encoders.h"

#include <pcap.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#ifdef __linux__
#include <ifaddrs.h>
#include <linux/if_packet.h>
#endif

namespace {

constexpr int HARDWARE_ADDRESS_LENGTH = 6;

// The host's interface table, read once per call. On Linux it is the list
// of getifaddrs, whose AF_PACKET entries carry the link-layer addresses; a
// Windows build would hold the IP Helper adapter table here instead.
struct InterfaceTable {
#ifdef __linux__
  ifaddrs *list = nullptr;
#endif
};

[[nodiscard]] bool readInterfaceTable(InterfaceTable &table) {
#ifdef __linux__
  return getifaddrs(&table.list) == 0;
#else
  (void)table;
  return false;
#endif
}

void freeInterfaceTable(InterfaceTable &table) {
#ifdef __linux__
  if (table.list != nullptr) freeifaddrs(table.list);
  table.list = nullptr;
#else
  (void)table;
#endif
}

// Text of the exception thrown when the table cannot be read.
constexpr const char *INTERFACE_TABLE_ERROR = "getifaddrs failed.";

// Copies the hardware address of the adapter behind capture device `name`
// into `out` (6 bytes, zeroed by the caller). Linux names capture devices
// after their interfaces, so the device's own AF_PACKET entry is the
// adapter; the last matching entry wins. Devices without one (any, nflog,
// USB and Bluetooth monitors) and addresses longer than 6 bytes leave the
// zeros. True when an address was copied.
bool lookupHardwareAddress(const char *name, const InterfaceTable &table, uint8_t *out) {
  bool found = false;
#ifdef __linux__
  for (const ifaddrs *entry = table.list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    if (std::strcmp(entry->ifa_name, name) != 0) continue;
    const auto *link = reinterpret_cast<const sockaddr_ll *>(entry->ifa_addr);
    if (link->sll_halen > HARDWARE_ADDRESS_LENGTH) continue;
    std::memset(out, 0, HARDWARE_ADDRESS_LENGTH);
    std::memcpy(out, link->sll_addr, link->sll_halen);
    found = true;
  }
#else
  (void)name;
  (void)table;
  (void)out;
#endif
  return found;
}

// A new byte array with an IPv4 (4 bytes) or IPv6 (16 bytes) address in
// network byte order; null for an absent address or another family.
jbyteArray addressBytes(JNIEnv *env, const sockaddr *address) {
  if (address == nullptr) return nullptr;
  const void *bytes;
  jsize length;
  if (address->sa_family == AF_INET) {
    bytes = &reinterpret_cast<const sockaddr_in *>(address)->sin_addr;
    length = 4;
  } else if (address->sa_family == AF_INET6) {
    bytes = &reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr;
    length = 16;
  } else {
    return nullptr;
  }
  jbyteArray array = env->NewByteArray(length);
  if (array != nullptr) env->SetByteArrayRegion(array, 0, length, static_cast<const jbyte *>(bytes));
  return array;
}

bool isIPAddress(const pcap_addr *entry) {
  return entry->addr != nullptr && (entry->addr->sa_family == AF_INET || entry->addr->sa_family == AF_INET6);
}

// The device's IPv4 and IPv6 addresses, in list order; empty, not null,
// when it has none.
jobjectArray addressArray(JNIEnv *env, const pcap_if_t *device, jclass addressClass, jmethodID constructor) {
  jsize count = 0;
  for (const pcap_addr *entry = device->addresses; entry != nullptr; entry = entry->next)
    if (isIPAddress(entry)) ++count;
  jobjectArray array = env->NewObjectArray(count, addressClass, nullptr);
  if (array == nullptr) return nullptr;
  jsize index = 0;
  for (const pcap_addr *entry = device->addresses; entry != nullptr; entry = entry->next) {
    if (!isIPAddress(entry)) continue;
    jbyteArray members[] = {addressBytes(env, entry->addr), addressBytes(env, entry->netmask),
                            addressBytes(env, entry->broadaddr), addressBytes(env, entry->dstaddr)};
    jobject address =
        env->NewObject(addressClass, constructor, members[0], members[1], members[2], members[3]);
    env->SetObjectArrayElement(array, index++, address);
    env->DeleteLocalRef(address);
    for (jbyteArray member : members) env->DeleteLocalRef(member);
    if (env->ExceptionCheck()) break;
  }
  return array;
}

jstring newStringOrNull(JNIEnv *env, const char *text) { return text != nullptr ? env->NewStringUTF(text) : nullptr; }

// One NetworkInterface for `device`.
jobject buildInterface(JNIEnv *env, const pcap_if_t *device, const InterfaceTable &table, jclass interfaceClass,
                       jmethodID interfaceConstructor, jclass addressClass, jmethodID addressConstructor) {
  uint8_t hardware[HARDWARE_ADDRESS_LENGTH] = {};
  (void)lookupHardwareAddress(device->name, table, hardware);
  jbyteArray hardwareArray = env->NewByteArray(HARDWARE_ADDRESS_LENGTH);
  if (hardwareArray == nullptr) return nullptr;
  env->SetByteArrayRegion(hardwareArray, 0, HARDWARE_ADDRESS_LENGTH, reinterpret_cast<const jbyte *>(hardware));
  jobjectArray addresses = addressArray(env, device, addressClass, addressConstructor);

  // The link type needs a brief open of the device.
  jstring linkName;
  jstring linkDescription;
  char errbuf[PCAP_ERRBUF_SIZE];
  if (pcap_t *handle = pcap_open_live(device->name, 0, 0, 1000, errbuf)) {
    const int linktype = pcap_datalink(handle);
    linkName = newStringOrNull(env, pcap_datalink_val_to_name(linktype));
    linkDescription = newStringOrNull(env, pcap_datalink_val_to_description(linktype));
    pcap_close(handle);
  } else {
    linkName = env->NewStringUTF("Unknown");
    linkDescription = env->NewStringUTF("Unknown");
  }
  jstring name = env->NewStringUTF(device->name);
  jstring description = newStringOrNull(env, device->description);
  const jboolean loopback = (device->flags & PCAP_IF_LOOPBACK) != 0;
  jobject result = nullptr;
  if (!env->ExceptionCheck())
    result = env->NewObject(interfaceClass, interfaceConstructor, name, description, loopback, linkName,
                            linkDescription, hardwareArray, addresses);
  for (jobject local : {static_cast<jobject>(name), static_cast<jobject>(description),
                        static_cast<jobject>(linkName), static_cast<jobject>(linkDescription),
                        static_cast<jobject>(hardwareArray), static_cast<jobject>(addresses)})
    env->DeleteLocalRef(local);
  return result;
}

}  // namespace

// Class:     pakto_PaktoCaptor
// Method:    getDeviceList
// Signature: ()[Lpakto/NetworkInterface;
extern "C" JNIEXPORT jobjectArray JNICALL Java_pakto_PaktoCaptor_getDeviceList(JNIEnv *env, jclass) {
  // IOException comes from the binding cache.
  if (sendFields(env) == nullptr) return nullptr;
  jclass interfaceClass = env->FindClass("pakto/NetworkInterface");
  jmethodID interfaceConstructor =
      interfaceClass == nullptr
          ? nullptr
          : env->GetMethodID(interfaceClass, "<init>",
                             "(Ljava/lang/String;Ljava/lang/String;ZLjava/lang/String;Ljava/lang/String;[B"
                             "[Lpakto/NetworkInterfaceAddress;)V");
  jclass addressClass = env->FindClass("pakto/NetworkInterfaceAddress");
  jmethodID addressConstructor =
      addressClass == nullptr ? nullptr : env->GetMethodID(addressClass, "<init>", "([B[B[B[B)V");
  if (env->ExceptionCheck()) env->ExceptionDescribe();
  // Without the classes nothing can be built.
  if (interfaceConstructor == nullptr || addressConstructor == nullptr) return nullptr;

  pcap_if_t *devices = nullptr;
  char errbuf[PCAP_ERRBUF_SIZE];
  if (pcap_findalldevs(&devices, errbuf) == -1) {
    std::fprintf(stderr, "Error in pcap_findalldevs: %s\n", errbuf);
    return nullptr;
  }
  jsize count = 0;
  for (const pcap_if_t *device = devices; device != nullptr; device = device->next) ++count;
  jobjectArray result = env->NewObjectArray(count, interfaceClass, nullptr);
  InterfaceTable table;
  if (result == nullptr || !readInterfaceTable(table)) {
    pcap_freealldevs(devices);
    if (result != nullptr) throwIOException(env, INTERFACE_TABLE_ERROR);
    return nullptr;
  }
  jsize index = 0;
  for (const pcap_if_t *device = devices; device != nullptr; device = device->next, ++index) {
    jobject item = buildInterface(env, device, table, interfaceClass, interfaceConstructor, addressClass,
                                  addressConstructor);
    if (item != nullptr) env->SetObjectArrayElement(result, index, item);
    env->DeleteLocalRef(item);
    // A failure while building one device is printed and cleared; the
    // list goes on without that element.
    if (env->ExceptionCheck()) env->ExceptionDescribe();
  }
  freeInterfaceTable(table);
  pcap_freealldevs(devices);
  return result;
}
