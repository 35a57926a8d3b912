// Shared state of the capture bridge: the cache of Java classes and method
// IDs, and the instance table that captors and senders index by their ID.
#pragma once

#include <jni.h>
#include <pcap/pcap.h>

#include <cstddef>
#include <cstdint>

// Entries of the instance table; Java IDs run from 0 to MAX_INSTANCES - 1.
inline constexpr int MAX_INSTANCES = 255;
// The capture library's error-buffer size.
inline constexpr int ERRBUF_SIZE = PCAP_ERRBUF_SIZE;

// Global class references and member IDs, filled once by initBindings and
// read-only afterwards. Named <class>_<member>.
struct JavaBindings {
  // Classes, in lookup order.
  jclass PaktoCaptor;
  jclass PacketReceiver;
  jclass Packet;
  jclass DatalinkPacket;
  jclass EthernetPacket;
  jclass IPPacket;
  jclass TCPPacket;
  jclass UDPPacket;
  jclass ICMPPacket;
  jclass IPv6Option;
  jclass ARPPacket;
  jclass String;
  jclass Thread;
  jclass UnknownHostException;
  jclass IOException;

  // Methods, in lookup order.
  jmethodID PacketReceiver_receivePacket;       // (Lpakto/packet/Packet;)V
  jmethodID Packet_setPacketValue;              // (JJII)V
  jmethodID Packet_setDatalinkPacket;           // (Lpakto/packet/DatalinkPacket;)V
  jmethodID Packet_setPacketHeader;             // ([B)V
  jmethodID Packet_setPacketData;               // ([B)V
  jmethodID EthernetPacket_setValue;            // ([B[BS)V
  jmethodID IPPacket_setIPv4Value;              // (BBZZZBZZZSSSSS[B[B)V
  jmethodID IPPacket_setOption;                 // ([B)V, called non-virtually (TCPPacket overrides it)
  jmethodID IPPacket_setIPv6Value;              // (BBISBS[B[B)V
  jmethodID IPPacket_addOptionHeader;           // (Lpakto/packet/IPv6Option;)V
  jmethodID TCPPacket_setValue;                 // (IIJJZZZZZZZZIS)V
  jmethodID TCPPacket_setOption;                // ([B)V
  jmethodID UDPPacket_setValue;                 // (III)V
  jmethodID ICMPPacket_setValue;                // (BBSSS)V
  jmethodID ICMPPacket_setID;                   // (SS)V
  jmethodID ICMPPacket_setTimestampValue;       // (III)V
  jmethodID ICMPPacket_setRedirectIP;           // ([B)V
  jmethodID ICMPPacket_getRedirectIP;           // ()[B
  jmethodID ICMPPacket_setRouterAdValue;        // (BBS[Ljava/lang/String;[I)V
  jmethodID IPv6Option_setValue;                // (BBB)V
  jmethodID IPv6Option_setOptionData;           // ([B)V
  jmethodID IPv6Option_setRoutingOption;        // (BB[[B)V
  jmethodID IPv6Option_setFragmentOption;       // (SZI)V
  jmethodID IPv6Option_setAHOption;             // (II)V
  jmethodID IPPacket_getSourceAddress;          // ()[B
  jmethodID IPPacket_getDestinationAddress;     // ()[B
  jmethodID ARPPacket_setValue;                 // (SSSSS[B[B[B[B)V

  jfieldID PaktoCaptor_ID;                      // I

  // Members that would otherwise be looked up per call or per frame.
  jclass PaktoSender;
  jfieldID PaktoSender_ID;                      // I
  jfieldID PaktoCaptor_received_packets;        // I
  jfieldID PaktoCaptor_dropped_packets;         // I
  jmethodID Thread_yield;                       // static ()V
  jfieldID Packet_EOF;                          // static Lpakto/packet/Packet;
  jfieldID ICMPPacket_mtu;                      // S
  jfieldID ICMPPacket_subnetmask;               // I
  jfieldID ICMPPacket_ippacket;                 // Lpakto/packet/IPPacket;
  jclass byteArray;                             // [B, element class of routing addresses
};

// The cache. Complete and immutable once initBindings has returned true.
extern JavaBindings javaBindings;

// Fills the cache once. Threads that arrive during the set-up wait for it.
// When a class or member is missing, the Java error is printed
// (ExceptionDescribe), nothing is kept, false is returned, and the next call
// tries again; callers then refuse to go on.
[[nodiscard]] bool initBindings(JNIEnv *env);

// True once the cache is complete.
[[nodiscard]] bool bindingsReady();

// State of one capture or device-send session.
struct InstanceSlot {
  pcap_t *handle;          // null while the slot is free
  JNIEnv *env;             // environment of the thread that last entered a capture native
  jobject receiver;        // global reference to the receiver of a running batch or loop
  char errbuf[ERRBUF_SIZE]; // the capture library's error texts for this slot; never cleared
  uint32_t net;            // network number of the last live open
  uint32_t netmask;        // its netmask, 0 when the lookup failed; passed to pcap_compile
  int32_t linktype;        // pcap_datalink of the handle, taken at open
  bool closeRequested;     // the capture was closed from inside its own batch or loop:
                           // the handle is closed once that loop has returned
  int timeoutMs;           // read timeout of a live capture; 0 for a file or a send device
  bool live;               // the handle is a live capture opened by nativeOpenLive
  int wakeFd;              // live capture: eventfd that breakLoop signals to end a wait
  // A frame that did not fit the batch that read it, delivered first by the next batch.
  uint8_t *heldBytes;      // malloc'd, heldCapacity bytes; null when none was ever held
  size_t heldCapacity;
  pcap_pkthdr heldRecord;
  bool holding;            // heldBytes and heldRecord carry a frame
  int heldStatus;          // end of a batch (-1 error, -2 breakLoop) seen after frames it
                           // delivered: reported by the next batch; 0 when none
};

// The instance table, zero-filled at load.
extern InstanceSlot instanceSlots[MAX_INSTANCES];

// Slot index named by the object's int field `idField`, or -1 when the value
// lies outside 0 .. MAX_INSTANCES - 1 (such an ID never reaches the table).
[[nodiscard]] int slotIndex(JNIEnv *env, jobject self, jfieldID idField);

// The slot of `self` (a PaktoCaptor or PaktoSender, with its class's ID field),
// or null for an out-of-range ID.
[[nodiscard]] InstanceSlot *selectSlot(JNIEnv *env, jobject self, jfieldID idField);

// Makes a slot clean for a new session: no error text, no held frame or status.
void resetSlot(InstanceSlot &slot);

// Closes the slot's handle and what belongs to it (the wake descriptor, a
// held frame); the slot is free afterwards. Nothing happens on a free slot.
void releaseHandle(InstanceSlot &slot);

// Throws a new exception of the class named `className` ("java/lang/...")
// with `message`, looking the class up for this one throw.
void throwNew(JNIEnv *env, const char *className, const char *message);

// Throws java.io.IOException with `message`; usable before the cache is filled.
void throwIOException(JNIEnv *env, const char *message);

// Returned by the opens for an ID outside the table.
inline constexpr const char *INVALID_ID_MESSAGE = "Invalid Pakto instance ID.";
// Returned by the opens when the Java classes could not be bound.
inline constexpr const char *BINDINGS_FAILED_MESSAGE =
    "Pakto could not bind to its Java classes (the error was printed on standard error).";
