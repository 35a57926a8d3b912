// The conversation engine: IP defragmentation (RFC 791, RFC 8200 with RFC
// 5722), TCP stream reassembly (RFC 793) and a flow table, fed one frame at a
// time with the layout of the shared header walk. Plain C++ without JNI, so
// that tests and the fuzz harness drive it directly; its events go into an
// output area laid out as conversation_events.h says.
//
// Bounds, each a setting: the fragment memory (oldest datagram dropped
// first), the flows in the table (least recently active ended first), the
// out-of-order bytes per connection (its first hole skipped; the bound is
// raised to the receiver's advertised, scaled window when that is larger)
// and in total (the connection that began holding first has its holes
// skipped). Every drop is counted in stats; a skipped hole says which bound
// made it. With SET_PLACE_AHEAD nothing is held: bytes ahead of a hole go
// out at once with their offset, and only the ranges already delivered are
// kept (HELD_OVERHEAD each, under the same bounds).
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "conversations/conversation_events.h"
#include "codec/frame_layout.h"

// TCP header flags that the flow table and the reassembly act on.
inline constexpr uint8_t TCP_FIN = 0x01, TCP_SYN = 0x02, TCP_RST = 0x04, TCP_ACK = 0x10;

// Writes `value` at `at` in native byte order (event records, the header).
template <typename T>
void storeValue(uint8_t *at, T value) {
  std::memcpy(at, &value, sizeof value);
}

// One step of the hash of the flow table and the fragment queues.
inline uint64_t hashMix(uint64_t h, uint64_t v) {
  h = (h ^ v) * 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 31);
}

// Where events go: the caller's area while it has room, then a spill that
// the next calls empty into the area first, so that no event is lost and
// their order stays. The spill holds at most the output of one frame or one
// ended flow, which the bounds limit.
struct EventOut {
  uint8_t *area = nullptr;
  long capacity = 0;
  long used = 0;
  int count = 0;
  std::vector<uint8_t> spill;
  size_t spillRead = 0;

  // Starts a call's output in `start`, `bytes` long: the records spilled
  // before come first, as far as they fit.
  void begin(uint8_t *start, long bytes) {
    area = start;
    capacity = bytes;
    used = 0;
    count = 0;
    drain();
  }
  // `size` zeroed bytes for one record and its payload (size a multiple of 8).
  [[nodiscard]] uint8_t *reserve(long size);
  // Moves whole spilled records into the area while they fit.
  void drain();
  [[nodiscard]] bool spilling() const { return spillRead < spill.size(); }
  [[nodiscard]] long room() const { return capacity - used; }
};

// TcpHalf::bits: the window scale shift of this side's SYN (RFC 7323), whether
// its SYN offered one, and whether it has an entry in Engine::ranges.
inline constexpr uint8_t HALF_SCALE = 0x0F, HALF_SCALE_OFFERED = 0x10, HALF_RANGES = 0x20;

// One direction of a TCP connection. Kept small: the flow table's slots
// hold two, and a table of many connections is walked by every frame.
struct TcpHalf {
  bool based = false;          // the sequence number of stream offset 0 is known
  uint8_t bits = 0;            // HALF_* above
  uint16_t window = 0;         // the largest window this side advertised after its SYN, unscaled
  uint32_t base = 0;           // sequence number of stream offset 0 (ISN + 1 after a SYN)
  uint64_t next = 0;           // stream offset of the next byte to deliver
  uint64_t fin = UINT64_MAX;   // stream offset of the FIN, when seen
  std::map<uint64_t, std::vector<uint8_t>> held;  // out-of-order bytes by stream offset, never overlapping
  int64_t heldCharge = 0;      // held bytes plus HELD_OVERHEAD per entry of held and of its ranges
};

// Ranges of a direction that wait after its next byte without bytes held:
// those delivered ahead (SET_PLACE_AHEAD) and those the snapshot length cut
// off, each [start, end) by start. Apart from TcpHalf, as few have any.
struct TcpRanges {
  std::map<uint64_t, uint64_t> placed, cut;
};

// One flow: for TCP also the connection and its stream.
struct Conversation {
  uint8_t a[16], b[16];        // endpoint A sent the first frame
  uint16_t portA, portB;
  uint8_t version, protocol;
  uint8_t flags[2];            // TCP flags seen in each direction
  uint8_t state;               // TcpState
  uint8_t synSeen;             // bit 1 << dir: a SYN came in that direction, with isn[dir]
  uint32_t isn[2];
  bool used;                   // the slot holds a flow
  bool streamOpen;             // TCP: stream begun and not ended
  uint64_t frames[2], bytes[2];
  int64_t first, last;         // capture time of the first and the last frame, nanoseconds
  int64_t stream;              // TCP stream number, -1 otherwise
  uint64_t ordinal;            // frame number of its first frame
  int32_t lruPrev, lruNext;    // the activity list, least recent first
  int32_t hashNext;            // chain of its hash bucket
  int32_t holdPrev, holdNext;  // list of connections holding bytes, in the order they began
  bool holding;
  TcpHalf half[2];
  std::vector<Tunnel> tunnels;  // what its first frame came through, outermost first
};

// An IP datagram waiting for its fragments.
struct FragmentQueue {
  uint8_t version, protocol;   // protocol: IPv4 only (part of its key)
  uint32_t id;
  uint8_t src[16], dst[16];
  bool dead;                   // IPv6 overlap: later fragments are dropped until it times out
  int64_t first, last;         // capture time of its first and latest fragment
  uint64_t ordinal;            // frame number of its first fragment
  std::vector<uint8_t> header; // the first fragment's header (IPv6: the unfragmentable part)
  int fragmentLink;            // IPv6: where in `header` the next-header byte naming the fragment header lies
  uint8_t nextHeader;          // IPv6: the fragment header's next header
  std::vector<uint8_t> data;   // the fragmentable part, as far as it has come
  std::vector<std::pair<uint32_t, uint32_t>> ranges;  // received [start, end), sorted, merged
  int64_t total;               // length of the fragmentable part once the last fragment is in, else -1
  uint32_t frames;
  uint64_t wireBytes;
  int64_t charge;              // memory counted against the fragment bound
  int32_t prev, next;          // age list, oldest first
  int32_t hashNext;
};

struct EngineSettings {
  int64_t values[SET_COUNT];
};
[[nodiscard]] EngineSettings defaultSettings();

// Analysers above the engine (analysers/) hear of every stream's bytes,
// gaps and end and of every UDP datagram; none by default.
struct Engine;
struct EngineHooks {
  void (*data)(Engine &e, int32_t slot, int dir, const uint8_t *bytes, int64_t length, int64_t time);
  void (*gap)(Engine &e, int32_t slot, int dir, int64_t length, int64_t time);
  void (*end)(Engine &e, int32_t slot, int64_t time);
  void (*datagram)(Engine &e, int32_t slot, int dir, const uint8_t *payload, int length, int64_t time);
};

struct Engine {
  EngineSettings settings;
  const EngineHooks *hooks = nullptr;
  bool dataEvents = true;            // DATA records of stream bytes (off: only the hooks get them)
  std::shared_ptr<void> hooked;      // the hooks' state, freed with the engine
  int64_t stats[STAT_COUNT] = {};
  int64_t now = INT64_MIN;     // the latest capture time fed
  int64_t uncaptured = 0;      // bytes of the frame being fed that the snapshot length cut off
  uint64_t frameNumber = 0;
  int64_t streamNumber = 0;
  EventOut out;

  std::vector<Conversation> flows;   // slots; free ones chained through hashNext
  std::vector<int32_t> flowBuckets;
  int32_t flowFree = -1;
  int32_t lruHead = -1, lruTail = -1;
  int32_t holdHead = -1, holdTail = -1;
  int64_t heldTotal = 0;
  std::unordered_map<uint64_t, TcpRanges> ranges;  // by slot * 2 + direction, for halves with HALF_RANGES

  std::vector<FragmentQueue> queues;
  std::vector<int32_t> queueBuckets;
  int32_t queueFree = -1;
  int32_t ageHead = -1, ageTail = -1;
  int64_t fragmentMemory = 0;
  std::vector<uint8_t> datagram;     // the last datagram made whole
  std::vector<std::pair<uint64_t, uint64_t>> pieces;  // scratch of the TCP insert
};

// The engine's slot tables (flows, fragment queues) chain their free entries
// through hashNext: a new entry is the head of that chain, else one added.
template <typename T>
int32_t takeSlot(std::vector<T> &slots, int32_t &freeHead) {
  int32_t i = freeHead;
  if (i >= 0) {
    freeHead = slots[i].hashNext;
  } else {
    i = static_cast<int32_t>(slots.size());
    slots.emplace_back();
  }
  return i;
}

// Puts entry `i` of the table at the head of its free chain.
template <typename T>
void freeSlot(std::vector<T> &slots, int32_t &freeHead, int32_t i) {
  slots[i].hashNext = freeHead;
  freeHead = i;
}

// Takes entry `i` out of the hash chain that starts at `head`.
template <typename T>
void unchain(std::vector<T> &slots, int32_t &head, int32_t i) {
  for (int32_t *at = &head; *at >= 0; at = &slots[*at].hashNext) {
    if (*at == i) {
      *at = slots[i].hashNext;
      break;
    }
  }
}

// Per-segment and per-datagram overheads counted against the memory bounds.
inline constexpr int64_t HELD_OVERHEAD = 96;
inline constexpr int64_t QUEUE_OVERHEAD = static_cast<int64_t>(sizeof(FragmentQueue)) + 64;

void engineInit(Engine &e, const EngineSettings &s);

// Feeds one frame of `stored` captured bytes of link type `linktype` whose
// layout the shared walk gave (Rules::Wide, as the batch records carry it);
// the engine walks on to the innermost IP layer where there may be one.
// `time` is its capture time in nanoseconds.
void engineFrame(Engine &e, const uint8_t *frame, int stored, int64_t wireLength, int64_t time,
                 const FrameLayout &layout, int32_t linktype);

// Ends flows idle past the timeout while the event area has room; false
// when it stopped for room with more to end.
[[nodiscard]] bool engineExpire(Engine &e);

// End of capture: ends every flow and drops every incomplete datagram while
// the event area has room; true once nothing is left.
[[nodiscard]] bool engineFinish(Engine &e);

// --- between the engine's files -------------------------------------------

// A datagram (from its IP header on, `length` bytes, whose transport
// layout `layout` gives with linkLength 0) that reached the flow table:
// `frames` frames of `wireBytes` bytes made it, through the layers of
// `through` (null for none).
void flowDatagram(Engine &e, const uint8_t *ip, int length, const FrameLayout &layout, uint32_t frames,
                  uint64_t wireBytes, int64_t time, const Encapsulation *through);

// A datagram made whole from fragments (`length` bytes from its IP header,
// laid out as `layout`): on to flowDatagram, from the innermost IP layer of
// a tunnel it carries when that layer is no fragment itself.
void tunneledDatagram(Engine &e, const uint8_t *ip, int length, const FrameLayout &layout, uint32_t frames,
                      uint64_t wireBytes, int64_t time);

// An IP fragment; a datagram made whole goes on to flowDatagram. `ip` holds
// `length` bytes from its IP header, `n` of them captured.
void fragmentIn(Engine &e, const uint8_t *ip, int length, int n, int fragmentAt, int fragmentLink,
                int64_t wireLength, int64_t time);
// Drops incomplete datagrams older than the fragment timeout, or all.
void fragmentExpire(Engine &e, bool all);

// TCP segment of flow `slot` in direction `dir`: header at `tcp`, `dataLength` bytes of data
// captured, then `cutBytes` that the snapshot length cut off.
void tcpSegment(Engine &e, int32_t slot, int dir, const uint8_t *tcp, const uint8_t *data, int dataLength,
                int64_t cutBytes, int64_t time);
// TCP data bytes that the snapshot length cut from the datagram at `ip`
// (`length` bytes captured), at most `uncaptured`.
[[nodiscard]] int64_t snapshotCut(const uint8_t *ip, int length, int64_t uncaptured);
// The frames of an IP datagram that never became whole, counted in the
// fragments flow of its addresses (FRAGMENTS_PROTOCOL).
void fragmentFlow(Engine &e, const FragmentQueue &q);
// Ends the stream of flow `slot`: its holes skipped, its held bytes delivered, END event.
void tcpEnd(Engine &e, int32_t slot, EndReason reason, int64_t time);
// Skips the holes of the connection that began holding bytes first.
void tcpEvictHeld(Engine &e, int64_t time);

// A short record (DATA, GAP, STREAM_END) for flow `slot`, with `payload` bytes after it.
[[nodiscard]] uint8_t *shortRecord(Engine &e, EventType type, int32_t slot, int dir, long payload, int64_t time);
