// CaptureFileWriter natives: any number of pcap files open at once, each
// with its own link type, snapshot length and time-stamp precision, turned
// over by size or time as tcpdump's -C, -G and -W do, with its file names.
#include "files/dump_file.h"
#include "capture/frame_record.h"

#include <pcap.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <new>
#include <string>

namespace {

// One writer object's state, owned by its Java object through a jlong.
struct RotatingFile {
  pcap_t *format;        // dead handle with the files' link type, snapshot length and precision
  DumpFile file;         // the current file; file.dumper is null after a failed open
  std::string pattern;   // the name given; a strftime pattern when turning over by time
  std::string current;   // the current file's name
  std::string failure;   // why no file is open after a failed open
  long long fileSize;    // a file that has grown past this many bytes is turned over; 0: never
  long seconds;          // the first write this long after a file was opened turns it over; 0: never
  int fileCount;         // -C: names wrap after this many files; -G alone: the writer stops; 0: no limit
  int digits;            // width of the file number (-C with -W)
  int sizeCount;         // number of the current file since the last turn by time
  int timeCount;         // files turned over by time so far
  time_t opened;         // when the current time interval began
  bool limitReached;     // -G with -W: the last file is complete, nothing more is written
};

// Digits of the numbers 0 .. count - 1, as tcpdump pads them.
int numberWidth(int count) {
  int width = 0;
  for (int x = count - 1; x > 0; x /= 10) width++;
  return width;
}

// tcpdump's file name: the pattern through strftime when turning over by
// time, then the file number when turning over by size (none for the first
// file without -W).
std::string fileName(const RotatingFile &w, int number) {
  std::string name = w.pattern;
  if (w.seconds > 0) {
    tm local{};
    char expanded[PATH_MAX + 1];
    localtime_r(&w.opened, &local);
    name.assign(expanded, std::strftime(expanded, sizeof expanded, w.pattern.c_str(), &local));
  }
  if (w.fileSize == 0 || (number == 0 && w.digits == 0)) return name;
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%0*d", w.digits, number);
  return name + suffix;
}

// Opens the file with the given number; false with the reason in w.failure.
bool openFile(RotatingFile &w, int number) {
  w.current = fileName(w, number);
  if (openDumpFile(w.file, w.format, w.current.c_str())) return true;
  w.failure = pcap_geterr(w.format);
  return false;
}

// Throws the write failure of the file just closed or written, naming it.
void throwFailure(JNIEnv *env, const std::string &name, int error) {
  throwWriteError(env, (name + ": ").c_str(), error);
}

enum class Ready { Write, Limit, Failed };

// Before each record, as tcpdump: a new file when the interval has passed,
// then a new one when the current file has grown past the size. Failed with
// an exception pending when a close or an open failed.
Ready prepare(JNIEnv *env, RotatingFile &w) {
  if (w.limitReached) return Ready::Limit;
  if (w.file.dumper == nullptr) {
    throwIOException(env, w.failure.c_str());
    return Ready::Failed;
  }
  std::string closedName;
  int closedError = 0;
  auto turnOver = [&](int number) {
    closedName = w.current;
    if (!closeDumpFile(w.file)) closedError = w.file.error;
    return w.limitReached || openFile(w, number);
  };
  bool opened = true;
  if (w.seconds > 0) {
    const time_t now = std::time(nullptr);
    if (now - w.opened >= w.seconds) {
      w.opened = now;
      w.timeCount++;
      w.sizeCount = 0;
      // Without turning over by size, -W counts the files and then stops.
      if (w.fileSize == 0 && w.fileCount > 0 && w.timeCount >= w.fileCount) w.limitReached = true;
      opened = turnOver(0);
    }
  }
  if (opened && !w.limitReached && w.fileSize > 0 && pcap_dump_ftell64(w.file.dumper) > w.fileSize) {
    w.sizeCount++;
    if (w.fileCount > 0 && w.sizeCount >= w.fileCount) w.sizeCount = 0;
    opened = turnOver(w.sizeCount);
  }
  if (closedError != 0) {
    throwFailure(env, closedName, closedError);
    return Ready::Failed;
  }
  if (!opened) {
    throwIOException(env, w.failure.c_str());
    return Ready::Failed;
  }
  return w.limitReached ? Ready::Limit : Ready::Write;
}

// Reports a failed write into the current file; true when none failed.
bool written(JNIEnv *env, RotatingFile &w) {
  if (w.file.error == 0) return true;
  throwFailure(env, w.current, w.file.error);
  return false;
}

RotatingFile &state(jlong handle) { return *reinterpret_cast<RotatingFile *>(handle); }

}  // namespace

// Class:     pakto_CaptureFileWriter
// Method:    nativeOpen
// Signature: (Ljava/lang/String;IIZJII)J
extern "C" JNIEXPORT jlong JNICALL Java_pakto_CaptureFileWriter_nativeOpen(JNIEnv *env, jclass, jstring path,
                                                                          jint linkType, jint snaplen, jboolean nanos,
                                                                          jlong fileSize, jint seconds,
                                                                          jint fileCount) {
  pcap_t *format = pcap_open_dead_with_tstamp_precision(
      linkType, snaplen, nanos ? PCAP_TSTAMP_PRECISION_NANO : PCAP_TSTAMP_PRECISION_MICRO);
  if (format == nullptr) {
    throwIOException(env, "Out of memory for the capture file.");
    return 0;
  }
  const char *name = env->GetStringUTFChars(path, nullptr);
  if (name == nullptr) {
    pcap_close(format);
    return 0;
  }
  auto *w = new (std::nothrow) RotatingFile{format, {nullptr, 0, false, 0}, name, {}, {}, fileSize, seconds,
                                            fileCount, numberWidth(fileCount), 0, 0, std::time(nullptr), false};
  env->ReleaseStringUTFChars(path, name);
  if (w == nullptr) {
    pcap_close(format);
    throwIOException(env, "Out of memory for the capture file.");
    return 0;
  }
  if (!openFile(*w, 0)) {
    throwIOException(env, w->failure.c_str());
    pcap_close(format);
    delete w;
    return 0;
  }
  return reinterpret_cast<jlong>(w);
}

// Class:     pakto_CaptureFileWriter
// Method:    nativeCaptorFormat
// Signature: (I)[I
extern "C" JNIEXPORT jintArray JNICALL Java_pakto_CaptureFileWriter_nativeCaptorFormat(JNIEnv *env, jclass,
                                                                                      jint id) {
  if (id < 0 || id >= MAX_INSTANCES || instanceSlots[id].handle == nullptr) return nullptr;
  pcap_t *handle = instanceSlots[id].handle;
  // The capture's own precision, so that a copy of a file keeps its format.
  const jint format[3] = {instanceSlots[id].linktype, pcap_snapshot(handle), instanceSlots[id].nanos ? 1 : 0};
  jintArray result = env->NewIntArray(3);
  if (result != nullptr) env->SetIntArrayRegion(result, 0, 3, format);
  return result;
}

// Class:     pakto_CaptureFileWriter
// Method:    nativeWritePacket
// Signature: (JLpakto/packet/Packet;)Z
extern "C" JNIEXPORT jboolean JNICALL Java_pakto_CaptureFileWriter_nativeWritePacket(JNIEnv *env, jclass,
                                                                                    jlong handle, jobject packet) {
  RotatingFile &w = state(handle);
  if (!requireBindings(env)) return JNI_FALSE;
  if (packet == nullptr) {
    throwIOException(env, "Packet is null.");
    return JNI_FALSE;
  }
  if (prepare(env, w) != Ready::Write) return JNI_FALSE;
  return dumpPacket(env, w.file, packet) && written(env, w) ? JNI_TRUE : JNI_FALSE;
}

// Class:     pakto_CaptureFileWriter
// Method:    nativeWritePackets
// Signature: (J[Lpakto/packet/Packet;II)I
extern "C" JNIEXPORT jint JNICALL Java_pakto_CaptureFileWriter_nativeWritePackets(JNIEnv *env, jclass, jlong handle,
                                                                                 jobjectArray packets, jint offset,
                                                                                 jint count) {
  RotatingFile &w = state(handle);
  if (!requireBindings(env)) return 0;
  jint done = 0;
  for (; done < count; done++) {
    jobject packet = env->GetObjectArrayElement(packets, offset + done);
    if (env->ExceptionCheck()) break;
    const bool ok = packet == nullptr ? (throwIOException(env, "Packet is null."), false)
                                      : prepare(env, w) == Ready::Write && dumpPacket(env, w.file, packet);
    env->DeleteLocalRef(packet);
    if (!ok || !written(env, w)) break;
  }
  return done;
}

// Class:     pakto_CaptureFileWriter
// Method:    nativeWriteBatch
// Signature: (JLjava/nio/ByteBuffer;III)I
extern "C" JNIEXPORT jint JNICALL Java_pakto_CaptureFileWriter_nativeWriteBatch(JNIEnv *env, jclass, jlong handle,
                                                                               jobject buffer, jint slots, jint from,
                                                                               jint count) {
  RotatingFile &w = state(handle);
  long dataCapacity;
  const uint8_t *base = batchAddress(env, buffer, slots, &dataCapacity);
  if (base == nullptr) {
    throwIOException(env, NOT_A_BATCH_MESSAGE);
    return 0;
  }
  jint done = 0;
  for (; done < count && from + done < slots; done++) {
    if (prepare(env, w) != Ready::Write) break;
    if (!dumpBatchFrame(w.file, base, slots, dataCapacity, from + done)) {
      throwIOException(env, DAMAGED_RECORD_MESSAGE);
      break;
    }
    if (!written(env, w)) break;
  }
  return done;
}

// Class:     pakto_CaptureFileWriter
// Method:    nativeCurrentFile
// Signature: (J)Ljava/lang/String;
extern "C" JNIEXPORT jstring JNICALL Java_pakto_CaptureFileWriter_nativeCurrentFile(JNIEnv *env, jclass,
                                                                                   jlong handle) {
  return env->NewStringUTF(state(handle).current.c_str());
}

// Class:     pakto_CaptureFileWriter
// Method:    nativeLimitReached
// Signature: (J)Z
extern "C" JNIEXPORT jboolean JNICALL Java_pakto_CaptureFileWriter_nativeLimitReached(JNIEnv *, jclass,
                                                                                     jlong handle) {
  return state(handle).limitReached ? JNI_TRUE : JNI_FALSE;
}

// Class:     pakto_CaptureFileWriter
// Method:    nativeFlush
// Signature: (J)V
extern "C" JNIEXPORT void JNICALL Java_pakto_CaptureFileWriter_nativeFlush(JNIEnv *env, jclass, jlong handle) {
  RotatingFile &w = state(handle);
  if (w.file.dumper != nullptr && !flushDumpFile(w.file)) throwFailure(env, w.current, w.file.error);
}

// Class:     pakto_CaptureFileWriter
// Method:    nativeClose
// Signature: (J)V
extern "C" JNIEXPORT void JNICALL Java_pakto_CaptureFileWriter_nativeClose(JNIEnv *env, jclass, jlong handle) {
  auto *w = reinterpret_cast<RotatingFile *>(handle);
  const bool closed = closeDumpFile(w->file);
  const std::string name = w->current;
  const int error = w->file.error;
  pcap_close(w->format);
  delete w;
  if (!closed) throwFailure(env, name, error);
}
