// Bulk receive: one native call copies as many frames as fit into a
// caller-owned direct buffer and writes a fixed-size record per frame
// (frame_record.h), with the layers found by the shared walk.
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "capture/capture.h"
#include "codec/decoders.h"
#include "codec/frame_layout.h"
#include "capture/frame_record.h"

namespace {

// Results of nativeNextBatch besides a frame count; 0 and the library's
// -1 and -2 keep their meaning.
constexpr int BATCH_EOF = -3;

template <typename T>
void store(uint8_t *at, T value) {
  std::memcpy(at, &value, sizeof value);
}

// The batch being filled.
struct BatchFill {
  InstanceSlot *slot;
  uint8_t *base;         // the batch header
  uint8_t *records;      // record 0
  uint8_t *data;         // the data area
  long dataCapacity;
  long used;             // bytes of the data area in use
  int count;             // records written
  long largest;          // largest captured length met, at least the snapshot length
  bool nanos;            // the library hands over nanoseconds (else microseconds)
  bool held;             // a frame went to the slot's held frame: the batch is full
};

void hold(InstanceSlot &slot, const pcap_pkthdr *h, const uint8_t *bytes) {
  if (slot.heldCapacity < h->caplen) {
    void *grown = std::realloc(slot.heldBytes, h->caplen);
    if (!grown) return;  // out of memory: the frame is dropped, the batch ends
    slot.heldBytes = static_cast<uint8_t *>(grown);
    slot.heldCapacity = h->caplen;
  }
  std::memcpy(slot.heldBytes, bytes, h->caplen);
  slot.heldRecord = *h;
  slot.holding = true;
}

void writeRecord(BatchFill &b, const pcap_pkthdr *h, const uint8_t *bytes) {
  const long caplen = h->caplen;
  b.largest = std::max(b.largest, caplen);
  const long left = b.dataCapacity - b.used;
  long stored = caplen;
  uint8_t flags = 0;
  if (caplen > left) {
    // Kept for the next batch; the first frame of a batch (or one larger
    // than the library's snapshot length promised) is cut to what is left.
    if (b.count > 0 && !b.held) {
      hold(*b.slot, h, bytes);
      b.held = true;
      return;
    }
    stored = left;
    flags = FLAG_TRUNCATED;
  }
  uint8_t *frame = b.data + b.used;
  if (stored > 0) std::memcpy(frame, bytes, static_cast<size_t>(stored));
  const FrameLayout f = walkFrame(frame, static_cast<int>(stored), b.slot->linktype, Rules::Wide);
  uint8_t *r = b.records + static_cast<long>(b.count) * RECORD_SIZE;
  store<int64_t>(r + record::SECONDS, h->ts.tv_sec);
  store<int32_t>(r + record::NANOS, static_cast<int32_t>(b.nanos ? h->ts.tv_usec : h->ts.tv_usec * 1000));
  store<int32_t>(r + record::CAPLEN, static_cast<int32_t>(caplen));
  store<int32_t>(r + record::WIRE_LENGTH, static_cast<int32_t>(h->len));
  store<int32_t>(r + record::DATA_OFFSET, static_cast<int32_t>(b.used));
  store<int32_t>(r + record::STORED, static_cast<int32_t>(stored));
  r[record::LINK] = static_cast<uint8_t>(f.link);
  r[record::NETWORK] = static_cast<uint8_t>(f.network);
  r[record::PROTOCOL] = static_cast<uint8_t>(f.protocol);
  r[record::FLAGS] = flags;
  store<int32_t>(r + record::NETWORK_TYPE, f.networkType);
  store<int32_t>(r + record::TAG_COUNT, f.tagCount);
  store<int32_t>(r + record::NETWORK_OFFSET, f.linkLength);
  store<int32_t>(r + record::NETWORK_LENGTH, f.networkLength);
  store<int32_t>(r + record::TRANSPORT_OFFSET, f.linkLength + f.networkHeader);
  store<int32_t>(r + record::TRANSPORT_LENGTH, f.transportHeader);
  store<int32_t>(r + record::PAYLOAD_OFFSET, f.headerBytes);
  store<int32_t>(r + record::PAYLOAD_LENGTH, f.dataBytes);
  b.used += stored;
  b.count++;
}

void onBatchFrame(u_char *user, const pcap_pkthdr *h, const u_char *bytes) {
  writeRecord(*reinterpret_cast<BatchFill *>(user), h, bytes);
}

// True when the live capture's library has frames at hand (without waiting).
bool readableNow(InstanceSlot &slot) {
  pollfd fd{pcap_get_selectable_fd(slot.handle), POLLIN, 0};
  return fd.fd < 0 || poll(&fd, 1, 0) != 0;
}

// The batch buffer's areas, or null with IllegalArgumentException pending.
uint8_t *batchAreas(JNIEnv *env, jobject buffer, jint slots, long *dataCapacity) {
  uint8_t *base = batchAddress(env, buffer, slots, dataCapacity);
  if (!base) {
    throwNew(env, "java/lang/IllegalArgumentException", "not a batch buffer: a direct buffer with room for its records and data is needed");
  }
  return base;
}

}  // namespace

// Class:     pakto_PaktoCaptor
// Method:    nativeNextBatch
// Signature: (Ljava/nio/ByteBuffer;II)I
extern "C" JNIEXPORT jint JNICALL Java_pakto_PaktoCaptor_nativeNextBatch(JNIEnv *env, jobject self, jobject buffer,
                                                                          jint slots, jint limit) {
  InstanceSlot *slot = openCaptorSlot(env, self);
  if (!slot) {
    const bool badId = bindingsReady() && !selectSlot(env, self, javaBindings.PaktoCaptor_ID);
    throwNew(env, "java/lang/IllegalStateException", badId ? INVALID_ID_MESSAGE : NOT_OPEN_MESSAGE);
    return -1;
  }
  long dataCapacity = 0;
  uint8_t *base = batchAreas(env, buffer, slots, &dataCapacity);
  if (!base) return -1;
  limit = std::clamp(limit, 1, slots);
  BatchFill b{slot, base, base + BATCH_HEADER, base + BATCH_HEADER + static_cast<long>(slots) * RECORD_SIZE,
              dataCapacity, 0, 0, pcap_snapshot(slot->handle),
              pcap_get_tstamp_precision(slot->handle) == PCAP_TSTAMP_PRECISION_NANO, false};
  store<int32_t>(base + header::COUNT, 0);
  store<int32_t>(base + header::LINK_TYPE, slot->linktype);
  store<int32_t>(base + header::DATA_USED, 0);
  // The capture's own precision: a microsecond file read at nanoseconds has no more digits.
  store<int32_t>(base + header::TIMESTAMP_NANOS, slot->nanos ? 1 : 0);

  int status = 0;
  if (slot->holding) {
    slot->holding = false;
    writeRecord(b, &slot->heldRecord, slot->heldBytes);
  } else if (slot->heldStatus != 0) {
    status = slot->heldStatus;
    slot->heldStatus = 0;
    return status;
  }
  const bool live = slot->live;
  const bool blocking = live && pcap_getnonblock(slot->handle, slot->errbuf) == 0;
  while (b.count < limit && !b.held) {
    // Frames per library call: as many as surely fit, else one at a time.
    const long left = b.dataCapacity - b.used;
    const int room = limit - b.count;
    const int frames = left >= b.largest ? static_cast<int>(std::min<long>(room, left / b.largest)) : 1;
    // A live read must not block once the batch has frames, and blocks for
    // at most the read timeout before.
    if (blocking && (b.count == 0 ? !framesReady(*slot) : !readableNow(*slot))) break;
    const int result = pcap_dispatch(slot->handle, frames, onBatchFrame, reinterpret_cast<u_char *>(&b));
    if (result == PCAP_ERROR) {
      keepLibraryError(*slot);
      status = PCAP_ERROR;
      break;
    }
    if (result == PCAP_ERROR_BREAK) {
      status = PCAP_ERROR_BREAK;
      break;
    }
    if (result < frames) {
      // A file has ended (its next call reads 0 frames), or a live capture
      // has no more frames at hand.
      if (!live && b.count == 0) status = BATCH_EOF;
      break;
    }
  }
  store<int32_t>(base + header::COUNT, b.count);
  store<int32_t>(base + header::DATA_USED, static_cast<int32_t>(b.used));
  if (b.count == 0) return status;
  // The frames come first; an error or break after them is the next call's result.
  if (status == PCAP_ERROR || status == PCAP_ERROR_BREAK) slot->heldStatus = status;
  return b.count;
}

// Class:     pakto_FrameBatch
// Method:    recordField
// Signature: (Ljava/lang/String;)I
extern "C" JNIEXPORT jint JNICALL Java_pakto_FrameBatch_recordField(JNIEnv *env, jclass, jstring name) {
  return constantByName(env, name, FIELDS);
}

// Class:     pakto_FrameBatch
// Method:    nativeToPacket
// Signature: (Ljava/nio/ByteBuffer;IIZ)Lpakto/packet/Packet;
extern "C" JNIEXPORT jobject JNICALL Java_pakto_FrameBatch_nativeToPacket(JNIEnv *env, jclass, jobject buffer,
                                                                           jint slots, jint index, jboolean inner) {
  long dataCapacity = 0;
  uint8_t *base = batchAreas(env, buffer, slots, &dataCapacity);
  if (!base) return nullptr;
  if (!bindingsReady()) {
    throwNew(env, "java/lang/IllegalStateException", "no capture has been opened in this process");
    return nullptr;
  }
  const int count = headerValue<int32_t>(base, header::COUNT);
  if (index < 0 || index >= count || count > slots) {
    throwNew(env, "java/lang/IndexOutOfBoundsException", "no such frame in the batch");
    return nullptr;
  }
  long stored;
  const uint8_t *frame = storedFrame(base, slots, dataCapacity, index, &stored);
  if (!frame) {
    throwNew(env, "java/lang/IllegalStateException", "the batch record is damaged");
    return nullptr;
  }
  pcap_pkthdr h{};
  h.ts.tv_sec = recordValue<int64_t>(base, index, record::SECONDS);
  h.ts.tv_usec = recordValue<int32_t>(base, index, record::NANOS) / 1000;
  h.caplen = static_cast<bpf_u_int32>(stored);
  h.len = static_cast<bpf_u_int32>(recordValue<int32_t>(base, index, record::WIRE_LENGTH));
  const int32_t linktype = headerValue<int32_t>(base, header::LINK_TYPE);
  const long networkOffset = recordValue<int32_t>(base, index, record::NETWORK_OFFSET);
  const int networkType = recordValue<int32_t>(base, index, record::NETWORK_TYPE);
  if (!inner || networkType < 0 || networkOffset > stored) return buildPacket(env, &h, frame, linktype);
  // The network layer and above in an untagged Ethernet frame: the frame's
  // own addresses when it has them, zeros otherwise.
  const long innerLength = ETHERNET_HEADER + stored - networkOffset;
  uint8_t stackFrame[2048];
  uint8_t *copy = innerLength <= static_cast<long>(sizeof stackFrame) ? stackFrame
                                                                       : static_cast<uint8_t *>(std::malloc(innerLength));
  if (!copy) {
    throwNew(env, "java/lang/OutOfMemoryError", "inner frame");
    return nullptr;
  }
  const bool ethernet = static_cast<Link>(recordValue<uint8_t>(base, index, record::LINK)) == Link::Ethernet &&
                        stored >= ETHERNET_HEADER;
  if (ethernet) {
    std::memcpy(copy, frame, 12);
  } else {
    std::memset(copy, 0, 12);
  }
  copy[12] = static_cast<uint8_t>(networkType >> 8);
  copy[13] = static_cast<uint8_t>(networkType);
  std::memcpy(copy + ETHERNET_HEADER, frame + networkOffset, static_cast<size_t>(stored - networkOffset));
  h.caplen = static_cast<bpf_u_int32>(innerLength);
  h.len = static_cast<bpf_u_int32>(std::max<long>(innerLength, static_cast<long>(h.len) - networkOffset + ETHERNET_HEADER));
  jobject packet = buildPacket(env, &h, copy, LINKTYPE_ETHERNET);
  if (copy != stackFrame) std::free(copy);
  return packet;
}
