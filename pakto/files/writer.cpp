// PaktoWriter natives: packet objects appended to a pcap capture file
// through the capture library's dump-file functions.
#include "files/dump_file.h"
#include "capture/frame_record.h"

namespace {

// The one dump file of the process, and the PaktoWriter that opened it: no
// other writer object acts on it, not even one that had the file before.
struct WriterState {
  DumpFile file;  // file.dumper is null when none is open
  jweak owner;    // the writer that opened the file; null when none is open
};
WriterState writerState{{nullptr, 0, false, 0}, nullptr};

constexpr const char *NO_DUMP_FILE_MESSAGE = "No dump file is open.";
constexpr const char *WRITE_ERROR_PREFIX = "Error writing dump file: ";

// Whether `self` opened the file that is open now.
bool ownsFile(JNIEnv *env, jobject self) {
  return writerState.file.dumper != nullptr && env->IsSameObject(self, writerState.owner);
}

// The refusal of the calls beyond writePacket on a writer without the file.
void throwClosed(JNIEnv *env) { throwNew(env, "java/lang/IllegalStateException", "PaktoWriter is closed."); }

}  // namespace

// Class:     pakto_PaktoWriter
// Method:    nativeOpenDumpFile
// Signature: (Ljava/lang/String;I)Ljava/lang/String;
extern "C" JNIEXPORT jstring JNICALL Java_pakto_PaktoWriter_nativeOpenDumpFile(JNIEnv *env, jobject self,
                                                                              jstring fileName, jint id) {
  if (id < 0 || id >= MAX_INSTANCES || instanceSlots[id].handle == nullptr)
    return env->NewStringUTF("The pakto is not instantiated.");
  // A writer that became unreachable without its close leaves the file to
  // the next open, which closes it.
  if (writerState.file.dumper != nullptr && env->IsSameObject(writerState.owner, nullptr)) {
    env->DeleteWeakGlobalRef(writerState.owner);
    writerState.owner = nullptr;
    (void)closeDumpFile(writerState.file);
  }
  // A second open would leave the first file unflushed and its writer
  // writing into the new one.
  if (writerState.file.dumper != nullptr) return env->NewStringUTF("A dump file is already open.");
  if (fileName == nullptr) return env->NewStringUTF("Please specify file name.");
  pcap_t *handle = instanceSlots[id].handle;
  // Packet objects carry microseconds, and so do the files of this writer
  // for a captor of a file (whose handle reads at nanoseconds); a live
  // capture's files have its precision.
  pcap_t *micro = nullptr;
  if (!instanceSlots[id].live && pcap_get_tstamp_precision(handle) == PCAP_TSTAMP_PRECISION_NANO) {
    micro = pcap_open_dead_with_tstamp_precision(pcap_datalink(handle), pcap_snapshot(handle),
                                                 PCAP_TSTAMP_PRECISION_MICRO);
    if (micro == nullptr) return env->NewStringUTF("Out of memory for the dump file.");
    handle = micro;
  }
  const char *name = env->GetStringUTFChars(fileName, nullptr);
  jweak owner = name == nullptr ? nullptr : env->NewWeakGlobalRef(self);
  if (owner == nullptr) {
    if (name != nullptr) env->ReleaseStringUTFChars(fileName, name);
    if (micro != nullptr) pcap_close(micro);
    return nullptr;  // OutOfMemoryError pending
  }
  const bool opened = openDumpFile(writerState.file, handle, name);
  env->ReleaseStringUTFChars(fileName, name);
  jstring failure = opened ? nullptr : env->NewStringUTF(pcap_geterr(handle));
  // The dump file keeps nothing of the handle it was opened for.
  if (micro != nullptr) pcap_close(micro);
  if (!opened) {
    env->DeleteWeakGlobalRef(owner);
    return failure;
  }
  writerState.owner = owner;
  return nullptr;
}

// Class:     pakto_PaktoWriter
// Method:    writePacket
// Signature: (Lpakto/packet/Packet;)V
extern "C" JNIEXPORT void JNICALL Java_pakto_PaktoWriter_writePacket(JNIEnv *env, jobject self, jobject packet) {
  if (!ownsFile(env, self)) return throwIOException(env, NO_DUMP_FILE_MESSAGE);
  if (!requireBindings(env)) return;
  if (dumpPacket(env, writerState.file, packet)) throwIfWriteFailed(env, writerState.file, WRITE_ERROR_PREFIX);
}

// Class:     pakto_PaktoWriter
// Method:    nativeWritePackets
// Signature: ([Lpakto/packet/Packet;II)V
extern "C" JNIEXPORT void JNICALL Java_pakto_PaktoWriter_nativeWritePackets(JNIEnv *env, jobject self,
                                                                           jobjectArray packets, jint offset,
                                                                           jint count) {
  if (!ownsFile(env, self)) return throwClosed(env);
  if (!requireBindings(env)) return;
  for (jint i = 0; i < count; i++) {
    jobject packet = env->GetObjectArrayElement(packets, offset + i);
    if (env->ExceptionCheck()) break;
    const bool written = dumpPacket(env, writerState.file, packet);
    env->DeleteLocalRef(packet);
    if (!written) break;
  }
  // With a packet's exception pending, a write error is reported by the
  // next write or the close.
  if (!env->ExceptionCheck()) throwIfWriteFailed(env, writerState.file, WRITE_ERROR_PREFIX);
}

// Class:     pakto_PaktoWriter
// Method:    nativeWriteBatch
// Signature: (Ljava/nio/ByteBuffer;I)V
extern "C" JNIEXPORT void JNICALL Java_pakto_PaktoWriter_nativeWriteBatch(JNIEnv *env, jobject self, jobject buffer,
                                                                         jint slots) {
  if (!ownsFile(env, self)) return throwClosed(env);
  long dataCapacity;
  const uint8_t *base = batchAddress(env, buffer, slots, &dataCapacity);
  if (base == nullptr) return throwIOException(env, NOT_A_BATCH_MESSAGE);
  const int32_t count = headerValue<int32_t>(base, header::COUNT);
  for (int i = 0; i < count && i < slots; i++) {
    if (!dumpBatchFrame(writerState.file, base, slots, dataCapacity, i))
      return throwIOException(env, DAMAGED_RECORD_MESSAGE);
  }
  throwIfWriteFailed(env, writerState.file, WRITE_ERROR_PREFIX);
}

// Class:     pakto_PaktoWriter
// Method:    close
// Signature: ()V
extern "C" JNIEXPORT void JNICALL Java_pakto_PaktoWriter_close(JNIEnv *env, jobject self) {
  if (!ownsFile(env, self)) return;
  env->DeleteWeakGlobalRef(writerState.owner);
  writerState.owner = nullptr;
  if (!closeDumpFile(writerState.file)) throwWriteError(env, WRITE_ERROR_PREFIX, writerState.file.error);
}
