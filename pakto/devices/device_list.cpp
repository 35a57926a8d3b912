// PaktoCaptor.getDeviceList: the host's capture devices as NetworkInterface
// objects, with link type, hardware address and IP addresses.
#include "bindings/java_arrays.h"
#include "pakto.h"

#include <pcap.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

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
// Null with an exception pending when one of them cannot be made.
jobjectArray addressArray(JNIEnv *env, const pcap_if_t *device) {
  const JavaBindings &b = javaBindings;
  jsize count = 0;
  for (const pcap_addr *entry = device->addresses; entry != nullptr; entry = entry->next)
    if (isIPAddress(entry)) ++count;
  jobjectArray array = env->NewObjectArray(count, b.NetworkInterfaceAddress, nullptr);
  if (array == nullptr) return nullptr;
  jsize index = 0;
  for (const pcap_addr *entry = device->addresses; entry != nullptr; entry = entry->next) {
    if (!isIPAddress(entry)) continue;
    const sockaddr *parts[] = {entry->addr, entry->netmask, entry->broadaddr, entry->dstaddr};
    jbyteArray members[4] = {};
    jobject address = nullptr;
    bool made = true;
    for (int i = 0; i < 4 && made; i++) {
      members[i] = addressBytes(env, parts[i]);
      made = !env->ExceptionCheck();
    }
    if (made) {
      address = env->NewObject(b.NetworkInterfaceAddress, b.NetworkInterfaceAddress_init, members[0], members[1],
                               members[2], members[3]);
    }
    if (address != nullptr) env->SetObjectArrayElement(array, index++, address);
    env->DeleteLocalRef(address);
    for (jbyteArray member : members) env->DeleteLocalRef(member);
    if (env->ExceptionCheck()) {
      env->DeleteLocalRef(array);
      return nullptr;
    }
  }
  return array;
}

jstring newStringOrNull(JNIEnv *env, const char *text) { return text != nullptr ? env->NewStringUTF(text) : nullptr; }

// The link type's name and description, from a brief open of the device;
// "Unknown" for both when it cannot be opened. The texts are null when the
// library has none for the link type.
void linkTypeTexts(const char *device, const char **name, const char **description) {
  char errbuf[PCAP_ERRBUF_SIZE];
  pcap_t *handle = pcap_open_live(device, 0, 0, 1000, errbuf);
  if (handle == nullptr) {
    *name = *description = "Unknown";
    return;
  }
  const int linktype = pcap_datalink(handle);
  *name = pcap_datalink_val_to_name(linktype);
  *description = pcap_datalink_val_to_description(linktype);
  pcap_close(handle);
}

// One NetworkInterface for `device`; null with an exception pending when a
// part of it cannot be made (the JNI calls stop at the first).
jobject buildInterface(JNIEnv *env, const pcap_if_t *device, const InterfaceTable &table) {
  const JavaBindings &b = javaBindings;
  uint8_t hardware[HARDWARE_ADDRESS_LENGTH] = {};
  (void)lookupHardwareAddress(device->name, table, hardware);
  jbyteArray hardwareArray = newBytes(env, hardware, HARDWARE_ADDRESS_LENGTH);
  if (hardwareArray == nullptr) return nullptr;
  jobjectArray addresses = addressArray(env, device);
  if (addresses == nullptr) {
    env->DeleteLocalRef(hardwareArray);
    return nullptr;
  }
  const char *linkTexts[2];
  linkTypeTexts(device->name, &linkTexts[0], &linkTexts[1]);
  const char *texts[] = {device->name, device->description, linkTexts[0], linkTexts[1]};
  jstring strings[4] = {};
  for (int i = 0; i < 4 && !env->ExceptionCheck(); i++) strings[i] = newStringOrNull(env, texts[i]);
  const jboolean loopback = (device->flags & PCAP_IF_LOOPBACK) != 0;
  jobject result = nullptr;
  if (!env->ExceptionCheck())
    result = env->NewObject(b.NetworkInterface, b.NetworkInterface_init, strings[0], strings[1], loopback,
                            strings[2], strings[3], hardwareArray, addresses);
  for (jstring local : strings) env->DeleteLocalRef(local);
  env->DeleteLocalRef(hardwareArray);
  env->DeleteLocalRef(addresses);
  return result;
}

}  // namespace

// Class:     pakto_PaktoCaptor
// Method:    getDeviceList
// Signature: ()[Lpakto/NetworkInterface;
extern "C" JNIEXPORT jobjectArray JNICALL Java_pakto_PaktoCaptor_getDeviceList(JNIEnv *env, jclass) {
  // The classes, their constructors and IOException come from the binding
  // cache; without it nothing can be built.
  if (!requireBindings(env)) return nullptr;

  pcap_if_t *devices = nullptr;
  char errbuf[PCAP_ERRBUF_SIZE];
  if (pcap_findalldevs(&devices, errbuf) == -1) {
    std::fprintf(stderr, "Error in pcap_findalldevs: %s\n", errbuf);
    return nullptr;
  }
  jsize count = 0;
  for (const pcap_if_t *device = devices; device != nullptr; device = device->next) ++count;
  jobjectArray result = env->NewObjectArray(count, javaBindings.NetworkInterface, nullptr);
  InterfaceTable table;
  if (result == nullptr || !readInterfaceTable(table)) {
    pcap_freealldevs(devices);
    if (result != nullptr) throwIOException(env, INTERFACE_TABLE_ERROR);
    return nullptr;
  }
  jsize index = 0;
  for (const pcap_if_t *device = devices; device != nullptr; device = device->next, ++index) {
    jobject item = buildInterface(env, device, table);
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
