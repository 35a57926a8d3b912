// The batch buffer that nextBatch fills and the Java view reads: a header,
// then a fixed number of fixed-size records, then the data area with the
// frames' bytes. Every value is in native byte order; the Java side takes
// each offset from FIELDS by name, so the layout is written here only.
//
// Batch header, BATCH_HEADER bytes:
//   0  int32  COUNT            frames in the batch
//   4  int32  LINK_TYPE        the capture's link type (DLT_ value)
//   8  int32  DATA_USED        bytes of the data area in use
//  12  int32  TIMESTAMP_NANOS  1: the capture's own time stamps have nanoseconds
//                              (a nanosecond file, a live capture at nanoseconds)
//
// Record of one frame, RECORD_SIZE bytes; offsets in a frame count from its
// first byte, and every layer lies within its STORED bytes:
//   0  int64  SECONDS           capture time, seconds
//   8  int32  NANOS             capture time, nanoseconds within the second, exact
//                               (microseconds times 1000 for a microsecond capture)
//  12  int32  CAPLEN            bytes captured
//  16  int32  WIRE_LENGTH       length on the wire
//  20  int32  DATA_OFFSET       where the frame starts, from the data area's start
//  24  int32  STORED            bytes stored: CAPLEN, or fewer when TRUNCATED
//  28  uint8  LINK              Link of frame_layout.h
//  29  uint8  NETWORK           Network of frame_layout.h
//  30  uint8  PROTOCOL          transport decoded: 1, 6, 17, 58, or 0
//  31  uint8  FLAGS             FLAG_TRUNCATED
//  32  int32  NETWORK_TYPE      EtherType of the network layer, -1 for none
//  36  int32  TAG_COUNT         VLAN tags, 4 bytes each from offset 12
//  40  int32  NETWORK_OFFSET    network header
//  44  int32  NETWORK_LENGTH    what the network header announces, cut to the capture
//  48  int32  TRANSPORT_OFFSET  transport header (network offset + its header length)
//  52  int32  TRANSPORT_LENGTH  transport header length
//  56  int32  PAYLOAD_OFFSET    the payload after the last decoded header
//  60  int32  PAYLOAD_LENGTH    its length, within the network length
#pragma once

#include <jni.h>

#include <cstdint>
#include <cstring>

#include "codec/frame_layout.h"

inline constexpr int BATCH_HEADER = 16;
inline constexpr int RECORD_SIZE = 64;
// The frame was longer than the whole data area: its first STORED bytes are kept.
inline constexpr int FLAG_TRUNCATED = 1;

namespace header {
inline constexpr int COUNT = 0, LINK_TYPE = 4, DATA_USED = 8, TIMESTAMP_NANOS = 12;
}
namespace record {
inline constexpr int SECONDS = 0, NANOS = 8, CAPLEN = 12, WIRE_LENGTH = 16, DATA_OFFSET = 20, STORED = 24,
                     LINK = 28, NETWORK = 29, PROTOCOL = 30, FLAGS = 31, NETWORK_TYPE = 32, TAG_COUNT = 36,
                     NETWORK_OFFSET = 40, NETWORK_LENGTH = 44, TRANSPORT_OFFSET = 48, TRANSPORT_LENGTH = 52,
                     PAYLOAD_OFFSET = 56, PAYLOAD_LENGTH = 60;
static_assert(PAYLOAD_LENGTH + 4 == RECORD_SIZE);
}  // namespace record

// Every constant by its name, for the Java reader (and the kinds of frame_layout.h).
struct RecordField {
  const char *name;
  int value;
};
inline constexpr RecordField FIELDS[] = {
    {"BATCH_HEADER", BATCH_HEADER}, {"RECORD_SIZE", RECORD_SIZE}, {"FLAG_TRUNCATED", FLAG_TRUNCATED},
    {"COUNT", header::COUNT}, {"LINK_TYPE", header::LINK_TYPE}, {"DATA_USED", header::DATA_USED},
    {"TIMESTAMP_NANOS", header::TIMESTAMP_NANOS},
    {"SECONDS", record::SECONDS}, {"NANOS", record::NANOS}, {"CAPLEN", record::CAPLEN},
    {"WIRE_LENGTH", record::WIRE_LENGTH}, {"DATA_OFFSET", record::DATA_OFFSET}, {"STORED", record::STORED},
    {"LINK", record::LINK}, {"NETWORK", record::NETWORK}, {"PROTOCOL", record::PROTOCOL}, {"FLAGS", record::FLAGS},
    {"NETWORK_TYPE", record::NETWORK_TYPE}, {"TAG_COUNT", record::TAG_COUNT},
    {"NETWORK_OFFSET", record::NETWORK_OFFSET}, {"NETWORK_LENGTH", record::NETWORK_LENGTH},
    {"TRANSPORT_OFFSET", record::TRANSPORT_OFFSET}, {"TRANSPORT_LENGTH", record::TRANSPORT_LENGTH},
    {"PAYLOAD_OFFSET", record::PAYLOAD_OFFSET}, {"PAYLOAD_LENGTH", record::PAYLOAD_LENGTH},
    {"LINK_UNKNOWN", static_cast<int>(Link::Unknown)}, {"LINK_ETHERNET", static_cast<int>(Link::Ethernet)},
    {"LINK_IEEE802", static_cast<int>(Link::IEEE802)}, {"LINK_RAW", static_cast<int>(Link::Raw)},
    {"LINK_LINUX_SLL", static_cast<int>(Link::LinuxSLL)}, {"LINK_LINUX_SLL2", static_cast<int>(Link::LinuxSLL2)},
    {"LINK_NULL", static_cast<int>(Link::Null)},
    {"NETWORK_NONE", static_cast<int>(Network::Unlinked)}, {"NETWORK_OTHER", static_cast<int>(Network::Other)},
    {"NETWORK_IPV4", static_cast<int>(Network::IPv4)}, {"NETWORK_IPV6", static_cast<int>(Network::IPv6)},
    {"NETWORK_ARP", static_cast<int>(Network::ARP)},
};

// A value of the batch header, in native byte order.
template <typename T>
[[nodiscard]] T headerValue(const uint8_t *base, int field) {
  T value;
  std::memcpy(&value, base + field, sizeof value);
  return value;
}

// A record value of frame `index`, in native byte order.
template <typename T>
[[nodiscard]] T recordValue(const uint8_t *base, int index, int field) {
  T value;
  std::memcpy(&value, base + BATCH_HEADER + static_cast<long>(index) * RECORD_SIZE + field, sizeof value);
  return value;
}

// The stored bytes of frame `index` of a batch of `slots` records whose data
// area holds `dataCapacity` bytes, with their count in `stored`; null when
// the record points outside the data area.
[[nodiscard]] inline const uint8_t *storedFrame(const uint8_t *base, int slots, long dataCapacity, int index,
                                                long *stored) {
  const long offset = recordValue<int32_t>(base, index, record::DATA_OFFSET);
  *stored = recordValue<int32_t>(base, index, record::STORED);
  if (offset < 0 || *stored < 0 || offset + *stored > dataCapacity) return nullptr;
  return base + BATCH_HEADER + static_cast<long>(slots) * RECORD_SIZE + offset;
}

// The address of a batch buffer of `slots` records, with the bytes of its
// data area in `dataCapacity`; null when `buffer` is no direct buffer with
// room for the records and some data.
[[nodiscard]] inline uint8_t *batchAddress(JNIEnv *env, jobject buffer, jint slots, long *dataCapacity) {
  auto *base = buffer ? static_cast<uint8_t *>(env->GetDirectBufferAddress(buffer)) : nullptr;
  const jlong capacity = buffer ? env->GetDirectBufferCapacity(buffer) : -1;
  const long records = BATCH_HEADER + static_cast<long>(slots) * RECORD_SIZE;
  if (!base || slots < 1 || capacity <= records) return nullptr;
  *dataCapacity = static_cast<long>(capacity) - records;
  return base;
}

// IOException texts of the natives that read a batch the caller filled.
inline constexpr const char *NOT_A_BATCH_MESSAGE = "Not a batch buffer.";
inline constexpr const char *DAMAGED_RECORD_MESSAGE = "Damaged batch record.";
