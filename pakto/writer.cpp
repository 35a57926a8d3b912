// PaktoWriter natives: packet objects appended to a pcap capture file
// through the capture library's dump-file functions.
#include "encoders.h"
#include "frame_record.h"

#include <pcap.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// The one dump file of the process, shared by every PaktoWriter.
struct WriterState {
  pcap_dumper_t *dumper;  // open dump file, null when none is open
  int snaplen;            // snapshot length written in the file header
};
WriterState writerState{nullptr, 0};

constexpr const char *NO_DUMP_FILE_MESSAGE = "No dump file is open.";

void throwWriteError(JNIEnv *env, int error) {
  char message[160];
  std::snprintf(message, sizeof message, "Error writing dump file: %s", std::strerror(error));
  throwIOException(env, message);
}

// Copies the first `count` bytes of `array` (null counts as empty).
jsize copyPrefix(JNIEnv *env, jbyteArray array, jsize length, jsize count, uint8_t *out) {
  const jsize n = std::min(length, count);
  if (n > 0) env->GetByteArrayRegion(array, 0, n, reinterpret_cast<jbyte *>(out));
  return n;
}

}  // namespace

// Class:     pakto_PaktoWriter
// Method:    nativeOpenDumpFile
// Signature: (Ljava/lang/String;I)Ljava/lang/String;
extern "C" JNIEXPORT jstring JNICALL Java_pakto_PaktoWriter_nativeOpenDumpFile(JNIEnv *env, jobject,
                                                                              jstring fileName, jint id) {
  if (id < 0 || id >= MAX_INSTANCES || instanceSlots[id].handle == nullptr)
    return env->NewStringUTF("The pakto is not instantiated.");
  // A second open would leave the first file unflushed and its writer
  // writing into the new one.
  if (writerState.dumper != nullptr) return env->NewStringUTF("A dump file is already open.");
  if (fileName == nullptr) return env->NewStringUTF("Please specify file name.");
  pcap_t *handle = instanceSlots[id].handle;
  const char *name = env->GetStringUTFChars(fileName, nullptr);
  if (name == nullptr) return nullptr;
  writerState.dumper = pcap_dump_open(handle, name);
  env->ReleaseStringUTFChars(fileName, name);
  if (writerState.dumper == nullptr) return env->NewStringUTF(pcap_geterr(handle));
  writerState.snaplen = pcap_snapshot(handle);
  return nullptr;
}

namespace {

// Appends the record of one packet object; false with an exception pending
// when the packet is null or the record cannot be assembled.
bool writeRecord(JNIEnv *env, jobject packet) {
  const JavaBindings &f = javaBindings;
  if (packet == nullptr) {
    throwIOException(env, "Packet is null.");
    return false;
  }
  pcap_pkthdr record{};
  // The file stores 32-bit time stamps: the low 32 bits are kept.
  record.ts.tv_sec = static_cast<uint32_t>(env->GetLongField(packet, f.Packet_sec));
  record.ts.tv_usec = static_cast<uint32_t>(env->GetLongField(packet, f.Packet_usec));
  const jint caplen = env->GetIntField(packet, f.Packet_caplen);
  record.len = static_cast<uint32_t>(env->GetIntField(packet, f.Packet_len));
  auto header = static_cast<jbyteArray>(env->GetObjectField(packet, f.Packet_header));
  auto data = static_cast<jbyteArray>(env->GetObjectField(packet, f.Packet_data));
  const jsize headerBytes = dataLength(env, header);
  const jsize dataBytes = dataLength(env, data);

  // The record holds "caplen" bytes of header followed by data, but never
  // more than those arrays hold (a captured frame's link-layer fill is in
  // neither) and never more than the file's snapshot length.
  const long long available = static_cast<long long>(headerBytes) + dataBytes;
  const jsize length =
      static_cast<jsize>(std::max(0LL, std::min({static_cast<long long>(caplen), available,
                                                 static_cast<long long>(writerState.snaplen)})));
  // Records above the stack buffer (up to the snapshot length) are
  // assembled on the heap and written whole.
  uint8_t stackBuffer[FRAME_BUFFER_SIZE];
  std::unique_ptr<uint8_t[]> heapBuffer;
  uint8_t *buffer = stackBuffer;
  if (length > FRAME_BUFFER_SIZE) {
    heapBuffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(length)]);
    if (!heapBuffer) {
      env->DeleteLocalRef(header);
      env->DeleteLocalRef(data);
      throwIOException(env, "Out of memory for the dump record.");
      return false;
    }
    buffer = heapBuffer.get();
  }
  // Both copies lie within their arrays, so they cannot raise.
  const jsize fromHeader = copyPrefix(env, header, headerBytes, length, buffer);
  (void)copyPrefix(env, data, dataBytes, length - fromHeader, buffer + fromHeader);
  env->DeleteLocalRef(header);
  env->DeleteLocalRef(data);
  record.caplen = static_cast<uint32_t>(length);
  pcap_dump(reinterpret_cast<u_char *>(writerState.dumper), &record, buffer);
  return true;
}

// The stream's error flag tells a failed (buffered) write, for example on
// a full disk, which the library does not report. The writer state is used
// by one thread at a time, so the unlocked test will do.
void checkStream(JNIEnv *env, FILE *file) {
  if (ferror_unlocked(file)) throwWriteError(env, errno != 0 ? errno : EIO);
}

}  // namespace

// Class:     pakto_PaktoWriter
// Method:    writePacket
// Signature: (Lpakto/packet/Packet;)V
extern "C" JNIEXPORT void JNICALL Java_pakto_PaktoWriter_writePacket(JNIEnv *env, jobject, jobject packet) {
  if (writerState.dumper == nullptr) return throwIOException(env, NO_DUMP_FILE_MESSAGE);
  if (!requireBindings(env)) return;
  errno = 0;
  if (writeRecord(env, packet)) checkStream(env, pcap_dump_file(writerState.dumper));
}

// Class:     pakto_PaktoWriter
// Method:    nativeWritePackets
// Signature: ([Lpakto/packet/Packet;II)V
extern "C" JNIEXPORT void JNICALL Java_pakto_PaktoWriter_nativeWritePackets(JNIEnv *env, jobject,
                                                                           jobjectArray packets, jint offset,
                                                                           jint count) {
  if (writerState.dumper == nullptr) return throwIOException(env, NO_DUMP_FILE_MESSAGE);
  if (!requireBindings(env)) return;
  errno = 0;
  for (jint i = 0; i < count; i++) {
    jobject packet = env->GetObjectArrayElement(packets, offset + i);
    if (env->ExceptionCheck()) break;
    const bool written = writeRecord(env, packet);
    env->DeleteLocalRef(packet);
    if (!written) break;
  }
  // With a packet's exception pending, a write error stays in the stream's
  // flag for the next write or the close.
  if (!env->ExceptionCheck()) checkStream(env, pcap_dump_file(writerState.dumper));
}

// Class:     pakto_PaktoWriter
// Method:    nativeWriteBatch
// Signature: (Ljava/nio/ByteBuffer;I)V
extern "C" JNIEXPORT void JNICALL Java_pakto_PaktoWriter_nativeWriteBatch(JNIEnv *env, jobject, jobject buffer,
                                                                         jint slots) {
  if (writerState.dumper == nullptr) return throwIOException(env, NO_DUMP_FILE_MESSAGE);
  long dataCapacity;
  const uint8_t *base = batchAddress(env, buffer, slots, &dataCapacity);
  if (base == nullptr) return throwIOException(env, NOT_A_BATCH_MESSAGE);
  const int32_t count = headerValue<int32_t>(base, header::COUNT);
  FILE *file = pcap_dump_file(writerState.dumper);
  errno = 0;
  for (int i = 0; i < count && i < slots; i++) {
    long stored;
    const uint8_t *frame = storedFrame(base, slots, dataCapacity, i, &stored);
    if (frame == nullptr) return throwIOException(env, DAMAGED_RECORD_MESSAGE);
    const int32_t wire = recordValue<int32_t>(base, i, record::WIRE_LENGTH);
    pcap_pkthdr h{};
    // Only bytes of the data area, and never more than the file's snapshot length.
    h.ts.tv_sec = static_cast<uint32_t>(recordValue<int64_t>(base, i, record::SECONDS));
    h.ts.tv_usec = static_cast<uint32_t>(recordValue<int32_t>(base, i, record::NANOS) / 1000);
    h.caplen = static_cast<uint32_t>(std::min<long>(stored, writerState.snaplen));
    h.len = static_cast<uint32_t>(std::max<long>(wire, stored));
    pcap_dump(reinterpret_cast<u_char *>(writerState.dumper), &h, frame);
  }
  checkStream(env, file);
}

// Class:     pakto_PaktoWriter
// Method:    close
// Signature: ()V
extern "C" JNIEXPORT void JNICALL Java_pakto_PaktoWriter_close(JNIEnv *env, jobject) {
  pcap_dumper_t *dumper = writerState.dumper;
  if (dumper == nullptr) return;
  writerState.dumper = nullptr;
  // Flush first so that a failing last write is seen; the file is closed
  // in every case.
  errno = 0;
  const bool failed = pcap_dump_flush(dumper) != 0 || std::ferror(pcap_dump_file(dumper));
  const int error = errno != 0 ? errno : EIO;
  pcap_dump_close(dumper);
  if (failed) throwWriteError(env, error);
}
