// Capture sessions: open, configure, query and close a live capture or a
// capture file on the slot that the captor's ID selects.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "capture/capture.h"

namespace {

jstring message(JNIEnv *env, const char *text) { return env->NewStringUTF(text); }

}  // namespace

InstanceSlot *slotForOpen(JNIEnv *env, jobject self, const char **error) {
  if (!initBindings(env)) {
    *error = BINDINGS_FAILED_MESSAGE;
    return nullptr;
  }
  InstanceSlot *slot = selectSlot(env, self, javaBindings.PaktoCaptor_ID);
  if (!slot) {
    *error = INVALID_ID_MESSAGE;
  } else if (slot->handle) {
    *error = "Another Pakto instance is being used.";
    slot = nullptr;
  } else {
    // A new session starts clean: no error text of the slot's last user.
    resetSlot(*slot);
    slot->env = env;
  }
  return slot;
}

void resetSlot(InstanceSlot &slot) {
  slot.errbuf[0] = '\0';
  slot.holding = false;
  slot.heldStatus = 0;
  slot.live = false;
  slot.nanos = false;
  slot.timeoutMs = 0;
}

void releaseHandle(InstanceSlot &slot) {
  if (!slot.handle) return;
  pcap_close(slot.handle);
  slot.handle = nullptr;
  if (slot.live) close(slot.wakeFd);
  slot.live = false;
  std::free(slot.heldBytes);
  slot.heldBytes = nullptr;
  slot.heldCapacity = 0;
  slot.holding = false;
  slot.heldStatus = 0;
}

InstanceSlot *openCaptorSlot(JNIEnv *env, jobject self) {
  if (!bindingsReady()) return nullptr;
  InstanceSlot *slot = selectSlot(env, self, javaBindings.PaktoCaptor_ID);
  if (!slot) {
    keepClosedError(env, self, NOT_OPEN_MESSAGE);
    return nullptr;
  }
  if (!slot->handle) {
    std::snprintf(slot->errbuf, sizeof slot->errbuf, "%s", NOT_OPEN_MESSAGE);
    return nullptr;
  }
  return slot;
}

namespace {

// Where a closed captor keeps its error text; null with NoSuchFieldError pending when absent.
jfieldID closedErrorField(JNIEnv *env) {
  return env->GetFieldID(javaBindings.PaktoCaptor, "closedErrorMessage", "Ljava/lang/String;");
}

}  // namespace

jstring closedErrorMessage(JNIEnv *env, jobject self) {
  const jfieldID field = closedErrorField(env);
  return field ? static_cast<jstring>(env->GetObjectField(self, field)) : nullptr;
}

void keepClosedError(JNIEnv *env, jobject self, const char *text) {
  const jfieldID field = closedErrorField(env);
  if (!field) return;
  jobject kept = env->GetObjectField(self, field);
  if (!kept) return;  // never closed
  env->DeleteLocalRef(kept);
  jstring reason = env->NewStringUTF(text);
  if (!reason) return;
  env->SetObjectField(self, field, reason);
  env->DeleteLocalRef(reason);
}

// Class:     pakto_PaktoCaptor
// Method:    nativeOpenLive
// Signature: (Ljava/lang/String;III)Ljava/lang/String;
extern "C" JNIEXPORT jstring JNICALL Java_pakto_PaktoCaptor_nativeOpenLive(JNIEnv *env, jobject self, jstring device,
                                                                            jint snaplen, jint promisc, jint timeout) {
  const char *error = nullptr;
  InstanceSlot *slot = slotForOpen(env, self, &error);
  if (!slot) return message(env, error);
  if (!device) return message(env, "Please specify device name.");
  const char *name = env->GetStringUTFChars(device, nullptr);
  if (!name) return nullptr;  // OutOfMemoryError pending
  slot->handle = pcap_open_live(name, snaplen, promisc, timeout, slot->errbuf);
  // The netmask serves the filters of this session; without it pcap_compile
  // gets 0, which only filters that test broadcast addresses need.
  if (pcap_lookupnet(name, &slot->net, &slot->netmask, slot->errbuf) == -1) slot->netmask = 0;
  env->ReleaseStringUTFChars(device, name);
  if (!slot->handle) return message(env, slot->errbuf);
  return startLive(*slot, timeout) ? nullptr : message(env, slot->errbuf);
}

bool startLive(InstanceSlot &slot, int timeoutMs) {
  slot.linktype = pcap_datalink(slot.handle);
  slot.nanos = pcap_get_tstamp_precision(slot.handle) == PCAP_TSTAMP_PRECISION_NANO;
  // breakLoop signals this descriptor to end a wait for frames (the
  // library's own wake-up is not reachable from outside it).
  const int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    std::snprintf(slot.errbuf, sizeof slot.errbuf, "eventfd: %s", std::strerror(errno));
    releaseHandle(slot);
    return false;
  }
  slot.wakeFd = wake;
  slot.live = true;
  slot.timeoutMs = timeoutMs;
  return true;
}

// Class:     pakto_PaktoCaptor
// Method:    nativeOpenOffline
// Signature: (Ljava/lang/String;)Ljava/lang/String;
extern "C" JNIEXPORT jstring JNICALL Java_pakto_PaktoCaptor_nativeOpenOffline(JNIEnv *env, jobject self,
                                                                               jstring file) {
  const char *error = nullptr;
  InstanceSlot *slot = slotForOpen(env, self, &error);
  if (!slot) return message(env, error);
  if (!file) return message(env, "Please specify file name.");
  const char *name = env->GetStringUTFChars(file, nullptr);
  if (!name) return nullptr;
  slot->handle = openCaptureFile(name, slot->errbuf, &slot->nanos);
  env->ReleaseStringUTFChars(file, name);
  if (!slot->handle) return message(env, slot->errbuf);
  slot->linktype = pcap_datalink(slot->handle);
  // A file has no interface: filters get "netmask unknown" (so that a
  // broadcast test is refused), never the mask of whatever interface this
  // slot captured on before.
  slot->net = 0;
  slot->netmask = PCAP_NETMASK_UNKNOWN;
  return nullptr;
}

// Class:     pakto_PaktoCaptor
// Method:    nativeClose
// Signature: ()V
extern "C" JNIEXPORT void JNICALL Java_pakto_PaktoCaptor_nativeClose(JNIEnv *env, jobject self) {
  if (!bindingsReady()) return;
  InstanceSlot *slot = selectSlot(env, self, javaBindings.PaktoCaptor_ID);
  if (!slot) return;
  if (slot->handle && slot->receiver) {
    // Called from the receiver of a running batch or loop on this slot: the
    // library still uses the handle, so the loop is ended and the handle
    // closed when the loop has returned.
    slot->closeRequested = true;
    pcap_breakloop(slot->handle);
    return;
  }
  releaseHandle(*slot);
}

// Class:     pakto_PaktoCaptor
// Method:    setFilter
// Signature: (Ljava/lang/String;Z)V
extern "C" JNIEXPORT void JNICALL Java_pakto_PaktoCaptor_setFilter(JNIEnv *env, jobject self, jstring filter,
                                                                    jboolean optimize) {
  static const char PREFIX[] = "Error occurred while compiling or setting filter: ";
  InstanceSlot *slot = openCaptorSlot(env, self);
  if (!slot) {
    if (!env->ExceptionCheck()) throwIOException(env, NOT_OPEN_MESSAGE);
    return;
  }
  char text[2048];
  if (!filter) {
    std::snprintf(text, sizeof text, "%sno filter expression given", PREFIX);
    throwIOException(env, text);
    return;
  }
  const char *expression = env->GetStringUTFChars(filter, nullptr);
  if (!expression) return;
  const char *error = nullptr;
  bpf_program program;
  if (pcap_compile(slot->handle, &program, expression, optimize == JNI_TRUE ? -1 : 0, slot->netmask) == -1) {
    error = pcap_geterr(slot->handle);
    if (!error || !*error) error = "pcap_compile failed";
  } else {
    if (pcap_setfilter(slot->handle, &program) == -1) {
      error = pcap_geterr(slot->handle);
      if (!error || !*error) error = "pcap_setfilter failed";
    }
    // The library keeps its own copy of an installed program.
    pcap_freecode(&program);
  }
  env->ReleaseStringUTFChars(filter, expression);
  if (!error) return;
  // At most 2047 characters: a long library text is cut, not refused.
  std::snprintf(text, sizeof text, "%s%s", PREFIX, error);
  throwIOException(env, text);
}

// Class:     pakto_PaktoCaptor
// Method:    setNonBlockingMode
// Signature: (Z)I
extern "C" JNIEXPORT jint JNICALL Java_pakto_PaktoCaptor_setNonBlockingMode(JNIEnv *env, jobject self,
                                                                             jboolean nonBlocking) {
  InstanceSlot *slot = openCaptorSlot(env, self);
  if (!slot) return -1;
  return pcap_setnonblock(slot->handle, nonBlocking ? 1 : 0, slot->errbuf);
}

// Class:     pakto_PaktoCaptor
// Method:    isNonBlockinMode
// Signature: ()Z
extern "C" JNIEXPORT jboolean JNICALL Java_pakto_PaktoCaptor_isNonBlockinMode(JNIEnv *env, jobject self) {
  InstanceSlot *slot = openCaptorSlot(env, self);
  if (!slot) return JNI_FALSE;
  return pcap_getnonblock(slot->handle, slot->errbuf) != 0 ? JNI_TRUE : JNI_FALSE;
}

// Class:     pakto_PaktoCaptor
// Method:    setPacketReadTimeout
// Signature: (I)Z
extern "C" JNIEXPORT jboolean JNICALL Java_pakto_PaktoCaptor_setPacketReadTimeout(JNIEnv *, jobject, jint) {
  return JNI_FALSE;
}

// Class:     pakto_PaktoCaptor
// Method:    getPacketReadTimeout
// Signature: ()I
extern "C" JNIEXPORT jint JNICALL Java_pakto_PaktoCaptor_getPacketReadTimeout(JNIEnv *, jobject) { return -1; }

// Class:     pakto_PaktoCaptor
// Method:    updateStat
// Signature: ()V
extern "C" JNIEXPORT void JNICALL Java_pakto_PaktoCaptor_updateStat(JNIEnv *env, jobject self) {
  InstanceSlot *slot = openCaptorSlot(env, self);
  pcap_stat stats{};
  // Without statistics (a capture file, or no open capture) both counts are
  // 0, and the library's reason is left in the slot's error text.
  if (slot && pcap_stats(slot->handle, &stats) != 0) {
    std::snprintf(slot->errbuf, sizeof slot->errbuf, "%s", pcap_geterr(slot->handle));
    stats = pcap_stat{};
  }
  if (!bindingsReady() || env->ExceptionCheck()) return;
  env->SetIntField(self, javaBindings.PaktoCaptor_received_packets, static_cast<jint>(stats.ps_recv));
  env->SetIntField(self, javaBindings.PaktoCaptor_dropped_packets, static_cast<jint>(stats.ps_drop));
}

// Class:     pakto_PaktoCaptor
// Method:    getErrorMessage
// Signature: ()Ljava/lang/String;
extern "C" JNIEXPORT jstring JNICALL Java_pakto_PaktoCaptor_getErrorMessage(JNIEnv *env, jobject self) {
  if (!bindingsReady()) return message(env, "");
  InstanceSlot *slot = selectSlot(env, self, javaBindings.PaktoCaptor_ID);
  if (!slot) {
    jstring kept = closedErrorMessage(env, self);
    return kept || env->ExceptionCheck() ? kept : message(env, INVALID_ID_MESSAGE);
  }
  // The buffer is only written through bounded library and snprintf calls;
  // the last byte is forced to 0 all the same before it becomes a string.
  slot->errbuf[ERRBUF_SIZE - 1] = '\0';
  return message(env, slot->errbuf);
}
