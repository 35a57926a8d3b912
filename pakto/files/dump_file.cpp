// Records of packet objects and batch frames appended to a pcap file, and
// the first failed write of that file.
#include "files/dump_file.h"

#include "capture/frame_record.h"

#include <pcap.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Copies the first `count` bytes of `array` (null counts as empty).
jsize copyPrefix(JNIEnv *env, jbyteArray array, jsize length, jsize count, uint8_t *out) {
  const jsize n = std::min(length, count);
  if (n > 0) env->GetByteArrayRegion(array, 0, n, reinterpret_cast<jbyte *>(out));
  return n;
}

// Keeps errno of the first failure that the stream's error flag shows. Run
// right after each write, while errno still holds the failed call's reason.
// A file is used by one thread at a time, so the unlocked test will do.
void noteFailure(DumpFile &file) {
  if (file.error == 0 && ferror_unlocked(pcap_dump_file(file.dumper))) file.error = errno != 0 ? errno : EIO;
}

}  // namespace

bool openDumpFile(DumpFile &file, pcap_t *handle, const char *name) {
  pcap_dumper_t *dumper = pcap_dump_open(handle, name);
  if (dumper == nullptr) return false;
  file = DumpFile{dumper, pcap_snapshot(handle), pcap_get_tstamp_precision(handle) == PCAP_TSTAMP_PRECISION_NANO, 0};
  return true;
}

bool dumpPacket(JNIEnv *env, DumpFile &file, jobject packet) {
  if (packet == nullptr) {
    throwIOException(env, "Packet is null.");
    return false;
  }
  const JavaBindings &f = javaBindings;
  pcap_pkthdr record{};
  // The file stores 32-bit time stamps: the low 32 bits are kept. Packet
  // objects carry microseconds.
  const jlong usec = env->GetLongField(packet, f.Packet_usec);
  record.ts.tv_sec = static_cast<uint32_t>(env->GetLongField(packet, f.Packet_sec));
  record.ts.tv_usec = static_cast<uint32_t>(file.nanos ? usec * 1000 : usec);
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
  const jsize length = static_cast<jsize>(std::max(
      0LL, std::min({static_cast<long long>(caplen), available, static_cast<long long>(file.snaplen)})));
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
  pcap_dump(reinterpret_cast<u_char *>(file.dumper), &record, buffer);
  noteFailure(file);
  return true;
}

bool dumpBatchFrame(DumpFile &file, const uint8_t *base, int slots, long dataCapacity, int index) {
  long stored;
  const uint8_t *frame = storedFrame(base, slots, dataCapacity, index, &stored);
  if (frame == nullptr) return false;
  const int32_t wire = recordValue<int32_t>(base, index, record::WIRE_LENGTH);
  const int32_t nanos = recordValue<int32_t>(base, index, record::NANOS);
  pcap_pkthdr h{};
  // Only bytes of the data area, and never more than the file's snapshot length.
  h.ts.tv_sec = static_cast<uint32_t>(recordValue<int64_t>(base, index, record::SECONDS));
  h.ts.tv_usec = static_cast<uint32_t>(file.nanos ? nanos : nanos / 1000);
  h.caplen = static_cast<uint32_t>(std::min<long>(stored, file.snaplen));
  h.len = static_cast<uint32_t>(std::max<long>(wire, stored));
  pcap_dump(reinterpret_cast<u_char *>(file.dumper), &h, frame);
  noteFailure(file);
  return true;
}

void throwWriteError(JNIEnv *env, const char *prefix, int error) {
  const std::string message = std::string(prefix) + std::strerror(error);
  throwIOException(env, message.c_str());
}

void throwIfWriteFailed(JNIEnv *env, DumpFile &file, const char *prefix) {
  if (file.error != 0) throwWriteError(env, prefix, file.error);
}

bool flushDumpFile(DumpFile &file) {
  errno = 0;
  if (pcap_dump_flush(file.dumper) != 0 && file.error == 0) file.error = errno != 0 ? errno : EIO;
  noteFailure(file);
  return file.error == 0;
}

bool closeDumpFile(DumpFile &file) {
  if (file.dumper == nullptr) return true;
  // Flush first so that a failing last write is seen; the file is closed
  // in every case.
  (void)flushDumpFile(file);
  pcap_dump_close(file.dumper);
  file.dumper = nullptr;
  return file.error == 0;
}
