// Shared state of the capture bridge: the cache of Java classes and method
// IDs, and the instance table that captors and senders index by their ID.
#pragma once

#include <jni.h>
#include <pcap/pcap.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

// Entries of the instance table; Java IDs run from 0 to MAX_INSTANCES - 1.
inline constexpr int MAX_INSTANCES = 255;
// The capture library's error-buffer size.
inline constexpr int ERRBUF_SIZE = PCAP_ERRBUF_SIZE;

// Global class references and member IDs, filled once by initBindings and
// read-only afterwards; one member per line of java_bindings.def, named
// <class>_<member> (classes by their own name).
struct JavaBindings {
#define JAVA_CLASS(member, name) jclass member;
#define JAVA_METHOD(member, owner, name, signature) jmethodID member;
#define JAVA_STATIC_METHOD(member, owner, name, signature) jmethodID member;
#define JAVA_FIELD(member, owner, name, signature) jfieldID member;
#define JAVA_STATIC_FIELD(member, owner, name, signature) jfieldID member;
#include "java_bindings.def"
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

// initBindings for the natives that report failures as IOException: false
// with IOException BINDINGS_FAILED_MESSAGE pending when the cache cannot be
// filled.
[[nodiscard]] bool requireBindings(JNIEnv *env);

// State of one capture or device-send session.
struct InstanceSlot {
  pcap_t *handle;          // null while the slot is free
  JNIEnv *env;             // environment of the thread that last entered a capture native
  jobject receiver;        // global reference to the receiver of a running batch or loop
  char errbuf[ERRBUF_SIZE]; // the capture library's error texts for this slot; never cleared
  uint32_t net;            // network number of the last live open
  uint32_t netmask;        // its netmask, 0 when the lookup failed; passed to pcap_compile
  int32_t linktype;        // pcap_datalink of the handle, taken at open
  bool nanos;              // the capture's own time stamps have nanoseconds: a file's (its
                           // handle reads every file at nanoseconds), a live handle's precision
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
// with `message`: the cached class when the binding cache holds it, else
// one looked up for this throw (so it works before the cache is filled).
void throwNew(JNIEnv *env, const char *className, const char *message);

// Throws java.io.IOException with `message`; usable before the cache is filled.
void throwIOException(JNIEnv *env, const char *message);

// The value that a table of {name, value} entries (a layout's constants,
// which the Java side takes by name) gives `name`; -1 with
// IllegalArgumentException pending for a name it lacks, -1 alone for null.
template <typename Table>
jint constantByName(JNIEnv *env, jstring name, const Table &table) {
  const char *chars = name ? env->GetStringUTFChars(name, nullptr) : nullptr;
  if (!chars) return -1;
  int value = -1;
  for (const auto &f : table) {
    if (std::strcmp(f.name, chars) == 0) value = f.value;
  }
  if (value < 0) throwNew(env, "java/lang/IllegalArgumentException", chars);
  env->ReleaseStringUTFChars(name, chars);
  return value;
}

// Returned by the opens for an ID outside the table.
inline constexpr const char *INVALID_ID_MESSAGE = "Invalid Pakto instance ID.";
// Returned by the opens when the Java classes could not be bound.
inline constexpr const char *BINDINGS_FAILED_MESSAGE =
    "Pakto could not bind to its Java classes (the error was printed on standard error).";
