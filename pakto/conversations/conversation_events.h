// The event buffer that the conversation engine fills and the Java side
// reads (pakto.Conversations): a header with the engine's counters, then
// records one after another, each followed by its payload. Every value is in
// native byte order; the Java side takes each offset from EVENT_FIELDS by
// name, so the layout is written here only.
//
// Header, EVENTS_START bytes:
//   0  int32  EVENT_COUNT   records in the buffer
//   4  int32  EVENT_BYTES   bytes of records and payloads from EVENTS_START
//   8  int32  NEXT_FRAME    the batch's next frame to feed (all fed: its size)
//  12  int32  MORE          1: events are pending, call again before the next batch
//  64  int64  STATS[STAT_COUNT]  the engine's counters (enum Stat), cumulative
//
// Record, SHORT_RECORD bytes (DATA, GAP, STREAM_END, MESSAGE), or FULL_RECORD bytes
// (STREAM_START, FLOW_END: with the endpoints and counters of the flow):
//   0  int32  TYPE         EVENT_DATA .. EVENT_FLOW_END
//   4  int32  SIZE         bytes to the next record: the record, its payload, padding to 8
//   8  int32  SLOT         the conversation's slot in the engine, reused after its end
//  12  int32  DIRECTION    0: A to B, 1: B to A (A sent the conversation's first frame)
//  16  int64  STREAM       TCP stream number (0, 1, ... in the order of first frames), -1 for none
//  24  int64  OFFSET       DATA, GAP: the stream offset of the event's first byte (in order
//                          unless SET_PLACE_AHEAD delivers bytes ahead of a hole)
//  32  int64  LENGTH       DATA: payload bytes after the record; GAP: bytes missing;
//                          MESSAGE: bytes of its fields after the record (analysers/messages.h)
//  40  int64  SECONDS      time of the frame that caused the event (FLOW_END: of the last frame)
//  48  int32  NANOS
//  52  int32  REASON       STREAM_END, FLOW_END: END_FIN .. END_ACTIVE; GAP: GAP_MISSING .. GAP_CUT;
//                          MESSAGE: its MessageKind
//  56  int64  ORDINAL      FLOW_END, STREAM_START: frame number (from 0) of the flow's first frame
//  64  byte[16] ADDRESS_A  IPv4: the first 4 bytes
//  80  byte[16] ADDRESS_B
//  96  uint16 PORT_A       TCP and UDP, else 0
//  98  uint16 PORT_B
// 100  uint8  PROTOCOL     IP protocol number
// 101  uint8  VERSION      4 or 6
// 102  uint8  FLAGS_AB     TCP flags seen from A, ORed
// 103  uint8  FLAGS_BA
// 104  uint8  STATE        TCP_NONE .. TCP_RESET
// 112  int64  FRAMES_AB    frames and wire bytes in each direction
// 120  int64  BYTES_AB
// 128  int64  FRAMES_BA
// 136  int64  BYTES_BA
// 144  int64  FIRST_SECONDS  time of the first frame
// 152  int32  FIRST_NANOS
// 160  int32  TUNNEL_COUNT   layers the flow's first frame came through (Encapsulation of frame_layout.h)
// 168  TUNNEL_ENTRY bytes each, MAX_TUNNELS of them, outermost first, from TUNNELS:
//        0  uint8  TUNNEL_KIND     TunnelKind
//        1  uint8  TUNNEL_VERSION  outer IP version, 0 for none
//        8  int64  TUNNEL_ID       VNI, key, session or label; -1 for none
//       16  byte[16] TUNNEL_SOURCE       outer IP endpoints (IPv4: the first 4 bytes)
//       32  byte[16] TUNNEL_DESTINATION
#pragma once

#include <cstdint>

#include "codec/frame_layout.h"

inline constexpr int EVENTS_START = 512;
inline constexpr int SHORT_RECORD = 64;
inline constexpr int TUNNEL_ENTRY = 48;
inline constexpr int FULL_RECORD = 168 + MAX_TUNNELS * TUNNEL_ENTRY;
// Room kept free before a frame is fed: its largest data event and a few records.
inline constexpr long FRAME_RESERVE = 80 * 1024;
// The smallest event buffer the engine accepts.
inline constexpr long MIN_EVENT_BUFFER = EVENTS_START + 2 * FRAME_RESERVE;

enum EventType : int32_t { EVENT_DATA = 1, EVENT_GAP = 2, EVENT_STREAM_START = 3, EVENT_STREAM_END = 4,
                           EVENT_FLOW_END = 5, EVENT_MESSAGE = 6 };

// Why a stream or a flow ended.
enum EndReason : int32_t {
  END_FIN = 1,      // both sides' FIN, and every byte before it
  END_RST = 2,      // a reset
  END_IDLE = 3,     // no frame for the idle timeout
  END_EVICTED = 4,  // the table was full and this was the least recently active entry
  END_CAPTURE = 5,  // end of the capture (finish)
  END_REUSED = 6,   // a new SYN on the same addresses and ports opened a new stream
  END_ACTIVE = 7,   // flows only: open longer than the active timeout; counting starts again
};

// Why bytes of a stream are reported missing.
enum GapReason : int32_t {
  GAP_MISSING = 1,     // not in the capture: the stream moved on (FIN, RST, end) without them
  GAP_HOLD_LIMIT = 2,  // skipped as the connection's hold limit was reached (they may come later)
  GAP_HELD_TOTAL = 3,  // skipped as the engine's total of held bytes was reached
  GAP_CUT = 4,         // cut from their frame by the snapshot length
};

// The flow of the frames of IP datagrams that never became whole carries
// this protocol number (IPv6's fragment header), whatever they carried.
inline constexpr uint8_t FRAGMENTS_PROTOCOL = 44;

// TCP state of a flow.
enum TcpState : uint8_t { TCP_NONE = 0, TCP_SYN_SENT = 1, TCP_SYN_RECEIVED = 2, TCP_ESTABLISHED = 3,
                          TCP_CLOSING = 4, TCP_CLOSED = 5, TCP_RESET = 6 };

namespace ev {
inline constexpr int EVENT_COUNT = 0, EVENT_BYTES = 4, NEXT_FRAME = 8, MORE = 12, STATS = 64;
inline constexpr int TYPE = 0, SIZE = 4, SLOT = 8, DIRECTION = 12, STREAM = 16, OFFSET = 24, LENGTH = 32,
                     SECONDS = 40, NANOS = 48, REASON = 52, ORDINAL = 56, ADDRESS_A = 64, ADDRESS_B = 80,
                     PORT_A = 96, PORT_B = 98, PROTOCOL = 100, VERSION = 101, FLAGS_AB = 102, FLAGS_BA = 103,
                     STATE = 104, FRAMES_AB = 112, BYTES_AB = 120, FRAMES_BA = 128, BYTES_BA = 136,
                     FIRST_SECONDS = 144, FIRST_NANOS = 152, TUNNEL_COUNT = 160, TUNNELS = 168;
inline constexpr int TUNNEL_KIND = 0, TUNNEL_VERSION = 1, TUNNEL_ID = 8, TUNNEL_SOURCE = 16, TUNNEL_DESTINATION = 32;
static_assert(ORDINAL + 8 == SHORT_RECORD && TUNNELS + MAX_TUNNELS * TUNNEL_ENTRY == FULL_RECORD);
static_assert(TUNNEL_DESTINATION + 16 == TUNNEL_ENTRY);
}  // namespace ev

// The engine's counters, cumulative over its life except the *_NOW values.
enum Stat : int {
  STAT_FRAMES,                // frames fed
  STAT_NOT_IP,                // frames without an IPv4 or IPv6 header
  STAT_MALFORMED,             // IP frames whose headers do not hold together (ignored)
  STAT_FRAGMENTS,             // IP fragments fed
  STAT_DATAGRAMS_REASSEMBLED, // datagrams made whole from fragments
  STAT_FRAGMENTS_DROPPED,     // fragments thrown away, for any of the reasons below
  STAT_FRAGMENT_TIMEOUTS,     // incomplete datagrams dropped at the fragment timeout (or at the end)
  STAT_FRAGMENT_OVERLAPS,     // IPv6 datagrams dropped for overlapping fragments
  STAT_FRAGMENT_EVICTIONS,    // incomplete datagrams dropped to stay within the fragment memory
  STAT_FRAGMENT_OVERSIZE,     // datagrams dropped as larger than the largest datagram, or inconsistent
  STAT_FRAGMENT_BYTES_NOW,    // memory held by incomplete datagrams now
  STAT_FRAGMENT_BYTES_PEAK,   // its highest value
  STAT_FLOWS,                 // flows begun
  STAT_FLOWS_NOW,             // flows in the table now
  STAT_FLOW_EVICTIONS,        // flows ended because the table was full
  STAT_STREAMS,               // TCP streams begun
  STAT_STREAM_BYTES,          // TCP bytes delivered
  STAT_GAPS,                  // holes skipped
  STAT_GAP_BYTES,             // bytes in them
  STAT_DUPLICATE_BYTES,       // TCP bytes received again (retransmitted or overlapping), not delivered
  STAT_HELD_BYTES_NOW,        // out-of-order TCP bytes held now (with a per-segment overhead)
  STAT_HELD_BYTES_PEAK,       // its highest value
  STAT_HELD_EVICTIONS,        // holes skipped to stay within the total held bytes
  STAT_LATE_SEGMENTS,         // TCP segments with data after their stream had ended
  STAT_CUT_SEGMENTS,          // TCP segments cut by the snapshot length (their rest reported as a gap)
  STAT_CUT_BYTES,             // the bytes they lacked
  STAT_HOLD_LIMIT_GAPS,       // holes skipped at a connection's hold limit
  STAT_INCOMPLETE_FRAMES,     // fragments of datagrams that never became whole (counted in a fragments flow)
  STAT_TUNNELED,              // frames (or datagrams made whole) whose innermost IP layer lay inside a tunnel, MPLS or PPPoE
  STAT_NESTING_LIMIT,         // frames with more nested layers than MAX_TUNNELS: the deeper ones left unopened
  STAT_OFFLOAD_FRAMES,        // IPv4 frames of total length 0 (segmentation offload), length taken from the capture
  STAT_JUMBO_FRAMES,          // BIG TCP: IPv6 jumbograms, IPv4 frames of total length 0 above 64 KiB
  STAT_UNKNOWN_LINK,          // frames of a link type the walk does not know
  STAT_UNKNOWN_LINK_TYPE,     // the link type (DLT value) of the latest such frame, -1 for none
  STAT_COUNT
};
static_assert(ev::STATS + 8 * STAT_COUNT <= EVENTS_START);

// The engine's settings, in the order of the long[] that creates it.
enum Setting : int {
  SET_MAX_DATAGRAM,        // largest reassembled datagram: IPv4 total length, IPv6 payload length
  SET_FRAGMENT_TIMEOUT,    // nanoseconds of capture time an incomplete datagram waits
  SET_FRAGMENT_MEMORY,     // bytes all incomplete datagrams may hold
  SET_MAX_FLOWS,           // flows in the table at once
  SET_HELD_PER_STREAM,     // out-of-order bytes one TCP connection may hold
  SET_HELD_TOTAL,          // out-of-order bytes all connections may hold
  SET_IDLE_TIMEOUT,        // nanoseconds without a frame that end a flow (0: never)
  SET_ACTIVE_TIMEOUT,      // nanoseconds after which a flow's record is issued and counting begins anew (0: never)
  SET_STREAMS,             // 1: reassemble TCP and deliver its bytes; 0: flows only
  SET_HELD_BY_WINDOW,      // 1: a connection may hold up to its receiver's advertised, scaled window when larger
  SET_PLACE_AHEAD,         // 1: bytes ahead of a hole are delivered at once at their offset, none held
  SET_COUNT
};

struct EventField {
  const char *name;
  int value;
};
inline constexpr EventField EVENT_FIELDS[] = {
    {"EVENTS_START", EVENTS_START}, {"SHORT_RECORD", SHORT_RECORD}, {"FULL_RECORD", FULL_RECORD},
    {"MIN_EVENT_BUFFER", static_cast<int>(MIN_EVENT_BUFFER)},
    {"EVENT_COUNT", ev::EVENT_COUNT}, {"EVENT_BYTES", ev::EVENT_BYTES}, {"NEXT_FRAME", ev::NEXT_FRAME},
    {"MORE", ev::MORE}, {"STATS", ev::STATS},
    {"TYPE", ev::TYPE}, {"SIZE", ev::SIZE}, {"SLOT", ev::SLOT}, {"DIRECTION", ev::DIRECTION},
    {"STREAM", ev::STREAM}, {"OFFSET", ev::OFFSET}, {"LENGTH", ev::LENGTH}, {"SECONDS", ev::SECONDS},
    {"NANOS", ev::NANOS}, {"REASON", ev::REASON}, {"ORDINAL", ev::ORDINAL}, {"ADDRESS_A", ev::ADDRESS_A},
    {"ADDRESS_B", ev::ADDRESS_B}, {"PORT_A", ev::PORT_A}, {"PORT_B", ev::PORT_B}, {"PROTOCOL", ev::PROTOCOL},
    {"VERSION", ev::VERSION}, {"FLAGS_AB", ev::FLAGS_AB}, {"FLAGS_BA", ev::FLAGS_BA}, {"STATE", ev::STATE},
    {"FRAMES_AB", ev::FRAMES_AB}, {"BYTES_AB", ev::BYTES_AB}, {"FRAMES_BA", ev::FRAMES_BA},
    {"BYTES_BA", ev::BYTES_BA}, {"FIRST_SECONDS", ev::FIRST_SECONDS}, {"FIRST_NANOS", ev::FIRST_NANOS},
    {"TUNNEL_COUNT", ev::TUNNEL_COUNT}, {"TUNNELS", ev::TUNNELS}, {"TUNNEL_ENTRY", TUNNEL_ENTRY},
    {"MAX_TUNNELS", MAX_TUNNELS}, {"TUNNEL_KIND", ev::TUNNEL_KIND}, {"TUNNEL_VERSION", ev::TUNNEL_VERSION},
    {"TUNNEL_ID", ev::TUNNEL_ID}, {"TUNNEL_SOURCE", ev::TUNNEL_SOURCE},
    {"TUNNEL_DESTINATION", ev::TUNNEL_DESTINATION},
    {"EVENT_DATA", EVENT_DATA}, {"EVENT_GAP", EVENT_GAP}, {"EVENT_STREAM_START", EVENT_STREAM_START},
    {"EVENT_STREAM_END", EVENT_STREAM_END}, {"EVENT_FLOW_END", EVENT_FLOW_END},
    {"EVENT_MESSAGE", EVENT_MESSAGE},
    {"STAT_COUNT", STAT_COUNT}, {"SET_COUNT", SET_COUNT},
    {"SET_MAX_DATAGRAM", SET_MAX_DATAGRAM}, {"SET_FRAGMENT_TIMEOUT", SET_FRAGMENT_TIMEOUT},
    {"SET_FRAGMENT_MEMORY", SET_FRAGMENT_MEMORY}, {"SET_MAX_FLOWS", SET_MAX_FLOWS},
    {"SET_HELD_PER_STREAM", SET_HELD_PER_STREAM}, {"SET_HELD_TOTAL", SET_HELD_TOTAL},
    {"SET_IDLE_TIMEOUT", SET_IDLE_TIMEOUT}, {"SET_ACTIVE_TIMEOUT", SET_ACTIVE_TIMEOUT},
    {"SET_STREAMS", SET_STREAMS},
    {"STAT_FRAMES", STAT_FRAMES}, {"STAT_NOT_IP", STAT_NOT_IP}, {"STAT_MALFORMED", STAT_MALFORMED},
    {"STAT_FRAGMENTS", STAT_FRAGMENTS}, {"STAT_DATAGRAMS_REASSEMBLED", STAT_DATAGRAMS_REASSEMBLED},
    {"STAT_FRAGMENTS_DROPPED", STAT_FRAGMENTS_DROPPED}, {"STAT_FRAGMENT_TIMEOUTS", STAT_FRAGMENT_TIMEOUTS},
    {"STAT_FRAGMENT_OVERLAPS", STAT_FRAGMENT_OVERLAPS}, {"STAT_FRAGMENT_EVICTIONS", STAT_FRAGMENT_EVICTIONS},
    {"STAT_FRAGMENT_OVERSIZE", STAT_FRAGMENT_OVERSIZE}, {"STAT_FRAGMENT_BYTES_NOW", STAT_FRAGMENT_BYTES_NOW},
    {"STAT_FRAGMENT_BYTES_PEAK", STAT_FRAGMENT_BYTES_PEAK}, {"STAT_FLOWS", STAT_FLOWS},
    {"STAT_FLOWS_NOW", STAT_FLOWS_NOW}, {"STAT_FLOW_EVICTIONS", STAT_FLOW_EVICTIONS},
    {"STAT_STREAMS", STAT_STREAMS}, {"STAT_STREAM_BYTES", STAT_STREAM_BYTES}, {"STAT_GAPS", STAT_GAPS},
    {"STAT_GAP_BYTES", STAT_GAP_BYTES}, {"STAT_DUPLICATE_BYTES", STAT_DUPLICATE_BYTES},
    {"STAT_HELD_BYTES_NOW", STAT_HELD_BYTES_NOW}, {"STAT_HELD_BYTES_PEAK", STAT_HELD_BYTES_PEAK},
    {"STAT_HELD_EVICTIONS", STAT_HELD_EVICTIONS}, {"STAT_LATE_SEGMENTS", STAT_LATE_SEGMENTS},
    {"STAT_CUT_SEGMENTS", STAT_CUT_SEGMENTS}, {"STAT_CUT_BYTES", STAT_CUT_BYTES},
    {"STAT_HOLD_LIMIT_GAPS", STAT_HOLD_LIMIT_GAPS}, {"STAT_INCOMPLETE_FRAMES", STAT_INCOMPLETE_FRAMES},
    {"SET_HELD_BY_WINDOW", SET_HELD_BY_WINDOW}, {"SET_PLACE_AHEAD", SET_PLACE_AHEAD},
    {"GAP_MISSING", GAP_MISSING}, {"GAP_HOLD_LIMIT", GAP_HOLD_LIMIT},
    {"GAP_HELD_TOTAL", GAP_HELD_TOTAL}, {"GAP_CUT", GAP_CUT}, {"FRAGMENTS_PROTOCOL", FRAGMENTS_PROTOCOL},
    {"STAT_TUNNELED", STAT_TUNNELED}, {"STAT_NESTING_LIMIT", STAT_NESTING_LIMIT},
    {"STAT_OFFLOAD_FRAMES", STAT_OFFLOAD_FRAMES}, {"STAT_JUMBO_FRAMES", STAT_JUMBO_FRAMES},
    {"STAT_UNKNOWN_LINK", STAT_UNKNOWN_LINK}, {"STAT_UNKNOWN_LINK_TYPE", STAT_UNKNOWN_LINK_TYPE},
};
