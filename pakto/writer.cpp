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

// Class:     pakto_PaktoWriter
// Method:    writePacket
// Signature: (Lpakto/packet/Packet;)V
extern "C" JNIEXPORT void JNICALL Java_pakto_PaktoWriter_writePacket(JNIEnv *env, jobject, jobject packet) {
  if (writerState.dumper == nullptr) return throwIOException(env, "No dump file is open.");
  if (packet == nullptr) return throwIOException(env, "Packet is null.");
  const SendFields *f = sendFields(env);
  if (f == nullptr) return;
  pcap_pkthdr record{};
  // The file stores 32-bit time stamps: the low 32 bits are kept.
  record.ts.tv_sec = static_cast<uint32_t>(env->GetLongField(packet, f->Packet_sec));
  record.ts.tv_usec = static_cast<uint32_t>(env->GetLongField(packet, f->Packet_usec));
  const jint caplen = env->GetIntField(packet, f->Packet_caplen);
  record.len = static_cast<uint32_t>(env->GetIntField(packet, f->Packet_len));
  auto header = static_cast<jbyteArray>(env->GetObjectField(packet, f->Packet_header));
  auto data = static_cast<jbyteArray>(env->GetObjectField(packet, f->Packet_data));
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
    if (!heapBuffer) return throwIOException(env, "Out of memory for the dump record.");
    buffer = heapBuffer.get();
  }
  // Both copies lie within their arrays, so they cannot raise.
  const jsize fromHeader = copyPrefix(env, header, headerBytes, length, buffer);
  (void)copyPrefix(env, data, dataBytes, length - fromHeader, buffer + fromHeader);
  record.caplen = static_cast<uint32_t>(length);

  FILE *file = pcap_dump_file(writerState.dumper);
  errno = 0;
  pcap_dump(reinterpret_cast<u_char *>(writerState.dumper), &record, buffer);
  // The library reports nothing; the stream's error flag tells a failed
  // (buffered) write, for example on a full disk. The writer state is used
  // by one thread at a time, so the unlocked test will do.
  if (ferror_unlocked(file)) throwWriteError(env, errno != 0 ? errno : EIO);
}

// Class:     pakto_PaktoWriter
// Method:    nativeWriteBatch
// Signature: (Ljava/nio/ByteBuffer;I)V
extern "C" JNIEXPORT void JNICALL Java_pakto_PaktoWriter_nativeWriteBatch(JNIEnv *env, jobject, jobject buffer,
                                                                         jint slots) {
  if (writerState.dumper == nullptr) return throwIOException(env, "No dump file is open.");
  auto *base = buffer ? static_cast<uint8_t *>(env->GetDirectBufferAddress(buffer)) : nullptr;
  const jlong capacity = buffer ? env->GetDirectBufferCapacity(buffer) : -1;
  const long dataStart = BATCH_HEADER + static_cast<long>(slots) * RECORD_SIZE;
  if (base == nullptr || slots < 1 || capacity <= dataStart) return throwIOException(env, "Not a batch buffer.");
  int32_t count;
  std::memcpy(&count, base + header::COUNT, sizeof count);
  FILE *file = pcap_dump_file(writerState.dumper);
  errno = 0;
  for (int i = 0; i < count && i < slots; i++) {
    const uint8_t *r = base + BATCH_HEADER + static_cast<long>(i) * RECORD_SIZE;
    int64_t sec;
    int32_t nanos, wire, offset, stored;
    std::memcpy(&sec, r + record::SECONDS, sizeof sec);
    std::memcpy(&nanos, r + record::NANOS, sizeof nanos);
    std::memcpy(&wire, r + record::WIRE_LENGTH, sizeof wire);
    std::memcpy(&offset, r + record::DATA_OFFSET, sizeof offset);
    std::memcpy(&stored, r + record::STORED, sizeof stored);
    // Only bytes of the data area, and never more than the file's snapshot length.
    if (offset < 0 || stored < 0 || dataStart + offset + stored > capacity) return throwIOException(env, "Damaged batch record.");
    pcap_pkthdr h{};
    h.ts.tv_sec = static_cast<uint32_t>(sec);
    h.ts.tv_usec = static_cast<uint32_t>(nanos / 1000);
    h.caplen = static_cast<uint32_t>(std::min(stored, writerState.snaplen));
    h.len = static_cast<uint32_t>(std::max(wire, stored));
    pcap_dump(reinterpret_cast<u_char *>(writerState.dumper), &h, base + dataStart + offset);
  }
  if (ferror_unlocked(file)) throwWriteError(env, errno != 0 ? errno : EIO);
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
