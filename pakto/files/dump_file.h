// One open pcap file written through the capture library's dump functions:
// the records of packet objects and of batch frames, and the first write
// failure, for the process-wide writer and the writer objects alike.
#pragma once

#include "codec/encoders.h"

#include <jni.h>
#include <pcap/pcap.h>

#include <cstdint>

struct DumpFile {
  pcap_dumper_t *dumper;  // null while no file is open
  int snaplen;            // snapshot length in the file header: no record is longer
  bool nanos;             // the file's time stamps are nanoseconds, else microseconds
  int error;              // errno of the first failed write into this file, 0 while none failed
};

// Opens `name` (created or truncated; "-" is standard output) for the link
// type, snapshot length and precision of `handle`; false with the library's
// text in pcap_geterr(handle).
[[nodiscard]] bool openDumpFile(DumpFile &file, pcap_t *handle, const char *name);

// Appends the record of a packet object: at most "caplen" bytes of its
// header array followed by its data array, never more than those hold nor
// the snapshot length. False with an exception pending when the packet is
// null or memory runs out.
[[nodiscard]] bool dumpPacket(JNIEnv *env, DumpFile &file, jobject packet);

// Appends frame `index` of a batch (base, slots, dataCapacity as
// batchAddress gives them) as it was captured; false when its record points
// outside the data area.
[[nodiscard]] bool dumpBatchFrame(DumpFile &file, const uint8_t *base, int slots, long dataCapacity, int index);

// Throws an IOException when a write into the file has failed so far: the
// stream's error flag tells a failed buffered write (on a full disk, say),
// which the library does not report, and the errno kept when it failed tells
// why. `prefix` starts the message ("Error writing dump file: ").
void throwIfWriteFailed(JNIEnv *env, DumpFile &file, const char *prefix);

// Flushes the open file's buffer; false when a write or the flush failed,
// with the kept errno in file.error.
[[nodiscard]] bool flushDumpFile(DumpFile &file);

// Flushes and closes the file (in every case) and forgets it; false when a
// write or the flush failed, with the kept errno in file.error.
[[nodiscard]] bool closeDumpFile(DumpFile &file);

// Throws IOException with `prefix` and the text of errno `error`.
void throwWriteError(JNIEnv *env, const char *prefix, int error);
