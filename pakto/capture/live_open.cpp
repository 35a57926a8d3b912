// Live captures opened with options: the capture library's create, set and
// activate calls, its activation warnings and errors passed on with its own
// texts, and the handle's statistics.
#include <cstdio>
#include <cstring>

#include "capture/capture.h"

namespace {

// Values of the Java side's options for "the library's default".
constexpr int DEFAULT = -1;
// The Java side's enums LiveOptions.Precision and LiveOptions.Direction, in order.
constexpr int PRECISIONS[] = {PCAP_TSTAMP_PRECISION_MICRO, PCAP_TSTAMP_PRECISION_NANO};
constexpr pcap_direction_t DIRECTIONS[] = {PCAP_D_INOUT, PCAP_D_IN, PCAP_D_OUT};

// The text of an activation result, as the library words it: its error
// buffer when it wrote one, its status text otherwise, both when they differ.
void activationText(InstanceSlot &slot, int status) {
  const char *detail = pcap_geterr(slot.handle);
  const char *general = pcap_statustostr(status);
  if (!detail || !*detail) {
    std::snprintf(slot.errbuf, sizeof slot.errbuf, "%s", general);
  } else if (status == PCAP_ERROR || status == PCAP_WARNING || std::strstr(detail, general)) {
    std::snprintf(slot.errbuf, sizeof slot.errbuf, "%s", detail);
  } else {
    std::snprintf(slot.errbuf, sizeof slot.errbuf, "%s (%s)", general, detail);
  }
}

// Said after activation when a device gives no nanosecond time stamps.
constexpr const char *NO_NANOS_WARNING = "nanosecond time stamps are not supported on this device; microseconds are used";

// Applies the options that come before activation; the library's result of
// the first that fails, else 0. An unsupported time-stamp type is no
// failure: the library's warning goes to `typeWarning`, for after
// activation; nor are unsupported nanoseconds: the capture keeps
// microseconds and `noNanos` is set.
int setOptions(pcap_t *p, jint snaplen, jint promisc, jint timeout, jint bufferBytes, jint immediate,
               jint precision, jint timestampType, int *typeWarning, bool *noNanos) {
  int status = pcap_set_snaplen(p, snaplen);
  if (status == 0) status = pcap_set_promisc(p, promisc);
  if (status == 0) status = pcap_set_timeout(p, timeout);
  if (status == 0 && bufferBytes != DEFAULT) status = pcap_set_buffer_size(p, bufferBytes);
  if (status == 0) status = pcap_set_immediate_mode(p, immediate);
  if (status == 0 && precision != DEFAULT) {
    status = pcap_set_tstamp_precision(p, PRECISIONS[precision]);
    if (status == PCAP_ERROR_TSTAMP_PRECISION_NOTSUP && PRECISIONS[precision] == PCAP_TSTAMP_PRECISION_NANO) {
      *noNanos = true;
      status = 0;
    }
  }
  if (status == 0 && timestampType != DEFAULT) {
    status = pcap_set_tstamp_type(p, timestampType);
    if (status > 0) *typeWarning = status;
    if (status > 0) status = 0;
  }
  return status;
}

}  // namespace

// Class:     pakto_PaktoCaptor
// Method:    nativeOpenWith
// Signature: (Ljava/lang/String;IIIIIIII)I
// Result: 0, a warning (> 0) or an error (< 0) of the library, with its text
// in the slot's errbuf; on an error the slot stays free.
extern "C" JNIEXPORT jint JNICALL Java_pakto_PaktoCaptor_nativeOpenWith(JNIEnv *env, jobject self, jstring device,
                                                                         jint snaplen, jint promisc, jint timeout,
                                                                         jint bufferBytes, jint immediate,
                                                                         jint precision, jint timestampType,
                                                                         jint direction) {
  const char *error = nullptr;
  InstanceSlot *slot = slotForOpen(env, self, &error);
  if (!slot) {
    // No slot to carry the text: the Java side reports it as it is.
    throwIOException(env, error);
    return PCAP_ERROR;
  }
  if (!device) {
    std::snprintf(slot->errbuf, sizeof slot->errbuf, "Please specify device name.");
    return PCAP_ERROR;
  }
  const char *name = env->GetStringUTFChars(device, nullptr);
  if (!name) return PCAP_ERROR;  // OutOfMemoryError pending
  slot->handle = pcap_create(name, slot->errbuf);
  if (slot->handle &&
      pcap_lookupnet(name, &slot->net, &slot->netmask, slot->errbuf) == -1) {
    slot->netmask = 0;
    slot->errbuf[0] = '\0';
  }
  env->ReleaseStringUTFChars(device, name);
  if (!slot->handle) return PCAP_ERROR;

  if (precision < DEFAULT || precision > 1 || direction < DEFAULT || direction > 2) {
    std::snprintf(slot->errbuf, sizeof slot->errbuf, "bad precision or direction");
    releaseHandle(*slot);
    return PCAP_ERROR;
  }
  int typeWarning = 0;
  bool noNanos = false;
  int status = setOptions(slot->handle, snaplen, promisc, timeout, bufferBytes, immediate, precision, timestampType,
                          &typeWarning, &noNanos);
  if (status == 0) status = pcap_activate(slot->handle);
  if (status < 0) {
    activationText(*slot, status);
    releaseHandle(*slot);
    return status;
  }
  if (status > 0) {
    activationText(*slot, status);
  } else if (typeWarning != 0) {
    // The library keeps no text of its own for this warning.
    status = typeWarning;
    std::snprintf(slot->errbuf, sizeof slot->errbuf, "%s", pcap_statustostr(status));
  } else if (noNanos) {
    status = PCAP_WARNING;
    std::snprintf(slot->errbuf, sizeof slot->errbuf, "%s", NO_NANOS_WARNING);
  } else {
    slot->errbuf[0] = '\0';
  }
  if (direction != DEFAULT && pcap_setdirection(slot->handle, DIRECTIONS[direction]) != 0) {
    std::snprintf(slot->errbuf, sizeof slot->errbuf, "%s", pcap_geterr(slot->handle));
    releaseHandle(*slot);
    return PCAP_ERROR;
  }
  return startLive(*slot, timeout) ? status : PCAP_ERROR;
}

// Class:     pakto_PaktoCaptor
// Method:    timestampTypeValue
// Signature: (Ljava/lang/String;)I
// The library's value of a time-stamp type name ("host", "adapter", ...), -1
// for a name it does not know.
extern "C" JNIEXPORT jint JNICALL Java_pakto_PaktoCaptor_timestampTypeValue(JNIEnv *env, jclass, jstring name) {
  if (!name) return -1;
  const char *chars = env->GetStringUTFChars(name, nullptr);
  if (!chars) return -1;
  const int value = pcap_tstamp_type_name_to_val(chars);
  env->ReleaseStringUTFChars(name, chars);
  return value < 0 ? -1 : value;
}

// Class:     pakto_PaktoCaptor
// Method:    nativeStatistics
// Signature: ([J)I
// Fills received, dropped by the kernel, dropped by the interface; 0, or -1
// with the library's reason in errbuf (a capture file, a closed captor).
extern "C" JNIEXPORT jint JNICALL Java_pakto_PaktoCaptor_nativeStatistics(JNIEnv *env, jobject self,
                                                                           jlongArray counts) {
  InstanceSlot *slot = openCaptorSlot(env, self);
  if (!slot) return -1;
  pcap_stat stats{};
  if (pcap_stats(slot->handle, &stats) != 0) {
    keepLibraryError(*slot);
    return -1;
  }
  const jlong values[3] = {stats.ps_recv, stats.ps_drop, stats.ps_ifdrop};
  env->SetLongArrayRegion(counts, 0, 3, values);
  return env->ExceptionCheck() ? -1 : 0;
}
