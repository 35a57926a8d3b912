// The flow table of the conversation engine: one entry per conversation
// (TCP connection, UDP, ICMP, ICMPv6 or other IP traffic between two
// endpoints), its counters and TCP state, the activity list that orders idle
// ends and evictions, and the event records; the entry of every frame.
#include <algorithm>
#include <cstring>

#include "conversations/conversations.h"
#include "codec/decoders.h"

namespace {

constexpr int64_t SECOND = 1000000000;

uint64_t endpointHash(const uint8_t *address, uint16_t port) {
  uint64_t hi, lo;
  std::memcpy(&hi, address, 8);
  std::memcpy(&lo, address + 8, 8);
  return hashMix(hashMix(hashMix(0, hi), lo), port);
}

// The same for both directions of a conversation.
size_t flowBucket(const Engine &e, uint8_t version, uint8_t protocol, const uint8_t *x, uint16_t px,
                  const uint8_t *y, uint16_t py) {
  const uint64_t h = hashMix(static_cast<uint64_t>(version) << 8 | protocol, endpointHash(x, px) + endpointHash(y, py));
  return static_cast<size_t>(h) & (e.flowBuckets.size() - 1);
}

void splitTime(int64_t time, int64_t *seconds, int32_t *nanos) {
  int64_t s = time / SECOND, n = time % SECOND;
  if (n < 0) {
    n += SECOND;
    s--;
  }
  *seconds = s;
  *nanos = static_cast<int32_t>(n);
}

void lruUnlink(Engine &e, int32_t slot) {
  Conversation &c = e.flows[slot];
  (c.lruPrev < 0 ? e.lruHead : e.flows[c.lruPrev].lruNext) = c.lruNext;
  (c.lruNext < 0 ? e.lruTail : e.flows[c.lruNext].lruPrev) = c.lruPrev;
  c.lruPrev = c.lruNext = -1;
}

void lruAppend(Engine &e, int32_t slot) {
  Conversation &c = e.flows[slot];
  c.lruPrev = e.lruTail;
  c.lruNext = -1;
  (e.lruTail < 0 ? e.lruHead : e.flows[e.lruTail].lruNext) = slot;
  e.lruTail = slot;
}

// The flow record of `slot`: its endpoints, counters and times.
void flowRecord(Engine &e, EventType type, int32_t slot, EndReason reason) {
  const Conversation &c = e.flows[slot];
  uint8_t *r = e.out.reserve(FULL_RECORD);
  storeValue<int32_t>(r + ev::TYPE, type);
  storeValue<int32_t>(r + ev::SIZE, FULL_RECORD);
  storeValue<int32_t>(r + ev::SLOT, slot);
  storeValue<int64_t>(r + ev::STREAM, c.stream);
  int64_t seconds;
  int32_t nanos;
  splitTime(c.last, &seconds, &nanos);
  storeValue<int64_t>(r + ev::SECONDS, seconds);
  storeValue<int32_t>(r + ev::NANOS, nanos);
  storeValue<int32_t>(r + ev::REASON, type == EVENT_FLOW_END ? reason : 0);
  storeValue<uint64_t>(r + ev::ORDINAL, c.ordinal);
  std::memcpy(r + ev::ADDRESS_A, c.a, 16);
  std::memcpy(r + ev::ADDRESS_B, c.b, 16);
  storeValue<uint16_t>(r + ev::PORT_A, c.portA);
  storeValue<uint16_t>(r + ev::PORT_B, c.portB);
  r[ev::PROTOCOL] = c.protocol;
  r[ev::VERSION] = c.version;
  r[ev::FLAGS_AB] = c.flags[0];
  r[ev::FLAGS_BA] = c.flags[1];
  r[ev::STATE] = c.state;
  storeValue<uint64_t>(r + ev::FRAMES_AB, c.frames[0]);
  storeValue<uint64_t>(r + ev::BYTES_AB, c.bytes[0]);
  storeValue<uint64_t>(r + ev::FRAMES_BA, c.frames[1]);
  storeValue<uint64_t>(r + ev::BYTES_BA, c.bytes[1]);
  splitTime(c.first, &seconds, &nanos);
  storeValue<int64_t>(r + ev::FIRST_SECONDS, seconds);
  storeValue<int32_t>(r + ev::FIRST_NANOS, nanos);
  storeValue<int32_t>(r + ev::TUNNEL_COUNT, static_cast<int32_t>(c.tunnels.size()));
  uint8_t *t = r + ev::TUNNELS;
  for (const Tunnel &k : c.tunnels) {
    t[ev::TUNNEL_KIND] = k.kind;
    t[ev::TUNNEL_VERSION] = k.version;
    storeValue<int64_t>(t + ev::TUNNEL_ID, k.id);
    std::memcpy(t + ev::TUNNEL_SOURCE, k.source, 16);
    std::memcpy(t + ev::TUNNEL_DESTINATION, k.destination, 16);
    t += TUNNEL_ENTRY;
  }
}

// Ends flow `slot`: its stream first, then its record; the slot is free after.
void retire(Engine &e, int32_t slot, EndReason reason) {
  if (e.flows[slot].streamOpen) tcpEnd(e, slot, reason, e.flows[slot].last);
  flowRecord(e, EVENT_FLOW_END, slot, reason);
  Conversation &c = e.flows[slot];
  lruUnlink(e, slot);
  const size_t bucket = flowBucket(e, c.version, c.protocol, c.a, c.portA, c.b, c.portB);
  unchain(e.flows, e.flowBuckets[bucket], slot);
  for (TcpHalf &h : c.half) {
    h.held.clear();  // empty after tcpEnd; cleared here for a stream already ended
    h.heldCharge = 0;
  }
  c.used = false;
  freeSlot(e.flows, e.flowFree, slot);
  e.stats[STAT_FLOWS_NOW]--;
}

// Room for the output of one more frame or ended flow.
bool roomForMore(const Engine &e) { return !e.out.spilling() && e.out.room() >= FRAME_RESERVE; }

struct Endpoints {
  const uint8_t *src, *dst;
  int addressBytes;
  uint16_t sport, dport;
};

bool sameEndpoint(const uint8_t *stored, const uint8_t *address, int bytes) {
  return std::memcmp(stored, address, bytes) == 0;
}

// The flow of these endpoints and its direction (0: from A), or -1.
int32_t findFlow(Engine &e, uint8_t version, uint8_t protocol, const Endpoints &p, int *dir) {
  uint8_t src[16] = {}, dst[16] = {};
  std::memcpy(src, p.src, p.addressBytes);
  std::memcpy(dst, p.dst, p.addressBytes);
  for (int32_t i = e.flowBuckets[flowBucket(e, version, protocol, src, p.sport, dst, p.dport)]; i >= 0;
       i = e.flows[i].hashNext) {
    const Conversation &c = e.flows[i];
    if (c.version != version || c.protocol != protocol) continue;
    if (c.portA == p.sport && c.portB == p.dport && sameEndpoint(c.a, src, 16) && sameEndpoint(c.b, dst, 16)) {
      *dir = 0;
      return i;
    }
    if (c.portA == p.dport && c.portB == p.sport && sameEndpoint(c.a, dst, 16) && sameEndpoint(c.b, src, 16)) {
      *dir = 1;
      return i;
    }
  }
  return -1;
}

int32_t newFlow(Engine &e, uint8_t version, uint8_t protocol, const Endpoints &p, int64_t time,
                const Encapsulation *through) {
  if (e.stats[STAT_FLOWS_NOW] >= e.settings.values[SET_MAX_FLOWS] && e.lruHead >= 0) {
    e.stats[STAT_FLOW_EVICTIONS]++;
    retire(e, e.lruHead, END_EVICTED);
  }
  const int32_t slot = takeSlot(e.flows, e.flowFree);
  Conversation &c = e.flows[slot];
  std::memset(c.a, 0, 16);
  std::memset(c.b, 0, 16);
  std::memcpy(c.a, p.src, p.addressBytes);
  std::memcpy(c.b, p.dst, p.addressBytes);
  c.portA = p.sport;
  c.portB = p.dport;
  c.version = version;
  c.protocol = protocol;
  c.flags[0] = c.flags[1] = 0;
  c.state = TCP_NONE;
  c.synSeen = 0;
  c.isn[0] = c.isn[1] = 0;
  c.used = true;
  c.frames[0] = c.frames[1] = c.bytes[0] = c.bytes[1] = 0;
  c.first = c.last = time;
  c.ordinal = e.frameNumber;
  c.stream = protocol == PROTO_TCP ? e.streamNumber++ : -1;
  c.holding = false;
  c.holdPrev = c.holdNext = -1;
  for (TcpHalf &h : c.half) h = TcpHalf{};
  c.tunnels.clear();
  if (through) c.tunnels.assign(through->tunnels, through->tunnels + through->depth);
  const size_t bucket = flowBucket(e, version, protocol, c.a, c.portA, c.b, c.portB);
  c.hashNext = e.flowBuckets[bucket];
  e.flowBuckets[bucket] = slot;
  lruAppend(e, slot);
  e.stats[STAT_FLOWS]++;
  e.stats[STAT_FLOWS_NOW]++;
  c.streamOpen = protocol == PROTO_TCP && e.settings.values[SET_STREAMS] != 0;
  if (c.streamOpen) {
    e.stats[STAT_STREAMS]++;
    flowRecord(e, EVENT_STREAM_START, slot, END_FIN);
  }
  return slot;
}

void tcpState(Conversation &c, int dir, uint8_t flags, int dataLength) {
  c.flags[dir] |= flags;
  if (c.state == TCP_RESET) return;
  if (flags & TCP_RST) {
    c.state = TCP_RESET;
  } else if ((c.flags[0] & TCP_FIN) && (c.flags[1] & TCP_FIN)) {
    c.state = TCP_CLOSED;
  } else if (flags & TCP_FIN) {
    c.state = TCP_CLOSING;
  } else if ((flags & TCP_SYN) && (flags & TCP_ACK)) {
    if (c.state < TCP_SYN_RECEIVED) c.state = TCP_SYN_RECEIVED;
  } else if (flags & TCP_SYN) {
    if (c.state == TCP_NONE) c.state = TCP_SYN_SENT;
  } else if (c.state == TCP_SYN_RECEIVED || (c.state == TCP_NONE && ((flags & TCP_ACK) || dataLength > 0))) {
    c.state = TCP_ESTABLISHED;
  }
}

// A SYN without ACK on a known connection opens a new stream when the old
// one has closed or reset, or when this side's SYN came with another ISN.
bool reusedBy(const Conversation &c, int dir, uint32_t seq) {
  if (c.state == TCP_CLOSED || c.state == TCP_RESET) return true;
  return (c.synSeen & (1 << dir)) && c.isn[dir] != seq;
}

}  // namespace

uint8_t *EventOut::reserve(long size) {
  if (!spilling() && used + size <= capacity) {
    uint8_t *p = area + used;
    std::memset(p, 0, static_cast<size_t>(std::min<long>(size, FULL_RECORD)));
    used += size;
    count++;
    return p;
  }
  const size_t at = spill.size();
  spill.resize(at + static_cast<size_t>(size));
  return spill.data() + at;
}

void EventOut::drain() {
  while (spilling()) {
    int32_t size;
    std::memcpy(&size, spill.data() + spillRead + ev::SIZE, sizeof size);
    if (used + size > capacity) return;
    std::memcpy(area + used, spill.data() + spillRead, static_cast<size_t>(size));
    used += size;
    count++;
    spillRead += static_cast<size_t>(size);
  }
  spill.clear();
  spillRead = 0;
  if (spill.capacity() > (8u << 20)) spill.shrink_to_fit();
}

EngineSettings defaultSettings() {
  EngineSettings s{};
  s.values[SET_MAX_DATAGRAM] = 65535;
  s.values[SET_FRAGMENT_TIMEOUT] = 30 * SECOND;
  s.values[SET_FRAGMENT_MEMORY] = 64ll << 20;
  s.values[SET_MAX_FLOWS] = 1 << 18;
  s.values[SET_HELD_PER_STREAM] = 4 << 20;
  s.values[SET_HELD_TOTAL] = 64ll << 20;
  s.values[SET_IDLE_TIMEOUT] = 300 * SECOND;
  s.values[SET_ACTIVE_TIMEOUT] = 1800 * SECOND;
  s.values[SET_STREAMS] = 1;
  s.values[SET_HELD_BY_WINDOW] = 1;
  s.values[SET_PLACE_AHEAD] = 0;
  return s;
}

void engineInit(Engine &e, const EngineSettings &s) {
  e.settings = s;
  e.stats[STAT_UNKNOWN_LINK_TYPE] = -1;
  // Hash buckets: one per flow the table may hold, one per KiB of fragment memory.
  size_t buckets = 256;
  while (buckets < static_cast<size_t>(s.values[SET_MAX_FLOWS]) && buckets < (1u << 22)) buckets <<= 1;
  e.flowBuckets.assign(buckets, -1);
  buckets = 256;
  while (buckets < static_cast<size_t>(s.values[SET_FRAGMENT_MEMORY] >> 10) && buckets < (1u << 16)) buckets <<= 1;
  e.queueBuckets.assign(buckets, -1);
}

uint8_t *shortRecord(Engine &e, EventType type, int32_t slot, int dir, long payload, int64_t time) {
  const long size = SHORT_RECORD + ((payload + 7) & ~7L);
  uint8_t *r = e.out.reserve(size);
  storeValue<int32_t>(r + ev::TYPE, type);
  storeValue<int32_t>(r + ev::SIZE, static_cast<int32_t>(size));
  storeValue<int32_t>(r + ev::SLOT, slot);
  storeValue<int32_t>(r + ev::DIRECTION, dir);
  storeValue<int64_t>(r + ev::STREAM, e.flows[slot].stream);
  int64_t seconds;
  int32_t nanos;
  splitTime(time, &seconds, &nanos);
  storeValue<int64_t>(r + ev::SECONDS, seconds);
  storeValue<int32_t>(r + ev::NANOS, nanos);
  storeValue<uint64_t>(r + ev::ORDINAL, e.flows[slot].ordinal);
  return r;
}

void flowDatagram(Engine &e, const uint8_t *ip, int length, const FrameLayout &l, uint32_t frames,
                  uint64_t wireBytes, int64_t time, const Encapsulation *through) {
  const uint8_t version = l.network == Network::IPv4 ? 4 : 6;
  Endpoints p{};
  int protocol = l.protocol;
  if (version == 4) {
    p = {ip + 12, ip + 16, 4, 0, 0};
    if (protocol == 0) protocol = ip[9];
  } else {
    p = {ip + 8, ip + 24, 16, 0, 0};
    if (protocol == 0) protocol = walkIPv6(ip, length).next;
  }
  // A transport that the walk could not decode (header not captured whole)
  // makes no flow of its own kind.
  const bool known = protocol == PROTO_TCP || protocol == PROTO_UDP || protocol == PROTO_ICMP ||
                     protocol == PROTO_ICMPV6;
  const int smallest = protocol == PROTO_TCP ? TCP_MIN_HEADER : UDP_HEADER;  // ICMP's counted header is 8 bytes too
  if ((known && (l.protocol != protocol || l.transportHeader < smallest)) || l.dataBytes < 0) {
    e.stats[STAT_MALFORMED]++;
    return;
  }
  const uint8_t *transport = ip + l.networkHeader;
  if (protocol == PROTO_TCP || protocol == PROTO_UDP) {
    p.sport = get16(transport);
    p.dport = get16(transport + 2);
  }
  int dir = 0;
  int32_t slot = findFlow(e, version, static_cast<uint8_t>(protocol), p, &dir);
  uint8_t flags = 0;
  uint32_t seq = 0;
  if (protocol == PROTO_TCP) {
    flags = transport[13];
    seq = get32(transport + 4);
    if (slot >= 0 && (flags & (TCP_SYN | TCP_ACK)) == TCP_SYN && reusedBy(e.flows[slot], dir, seq)) {
      retire(e, slot, END_REUSED);
      slot = -1;
    }
  }
  if (slot < 0) {
    slot = newFlow(e, version, static_cast<uint8_t>(protocol), p, time, through);
    dir = 0;
  }
  Conversation *c = &e.flows[slot];
  const int64_t active = e.settings.values[SET_ACTIVE_TIMEOUT];
  if (active > 0 && time - c->first >= active) {
    // The record so far, and counting from this frame on.
    flowRecord(e, EVENT_FLOW_END, slot, END_ACTIVE);
    c = &e.flows[slot];
    c->frames[0] = c->frames[1] = c->bytes[0] = c->bytes[1] = 0;
    c->first = time;
    c->ordinal = e.frameNumber;
  }
  c->frames[dir] += frames;
  c->bytes[dir] += wireBytes;
  if (time > c->last) c->last = time;
  lruUnlink(e, slot);
  lruAppend(e, slot);
  if (protocol == PROTO_UDP && e.hooks) e.hooks->datagram(e, slot, dir, ip + l.headerBytes, l.dataBytes, time);
  if (protocol != PROTO_TCP) return;
  if ((flags & TCP_SYN) && !(c->synSeen & (1 << dir))) {
    c->synSeen |= static_cast<uint8_t>(1 << dir);
    c->isn[dir] = seq;
  }
  tcpState(*c, dir, flags, l.dataBytes);
  if (e.settings.values[SET_STREAMS] != 0) {
    tcpSegment(e, slot, dir, transport, ip + l.headerBytes, l.dataBytes, snapshotCut(ip, length, e.uncaptured), time);
  }
}

void tunneledDatagram(Engine &e, const uint8_t *ip, int length, const FrameLayout &layout, uint32_t frames,
                      uint64_t wireBytes, int64_t time) {
  Encapsulation path;
  if (mayEncapsulate(layout, ip, length)) {
    FrameLayout l = walkFrame(ip, length, LINKTYPE_RAW, Rules::Inner, &path);
    const uint8_t *inner = ip + l.linkLength;
    const bool fragment = l.network == Network::IPv4 ? (get16(inner + 6) & 0x3FFF) != 0
                                                     : walkIPv6(inner, length - l.linkLength).fragment != 0;
    if (path.limited) e.stats[STAT_NESTING_LIMIT]++;
    if (path.depth > 0 && !fragment) {
      e.stats[STAT_TUNNELED]++;
      const int offset = l.linkLength;
      l.linkLength = 0;
      l.headerBytes -= offset;
      flowDatagram(e, inner, l.networkLength, l, frames, wireBytes, time, &path);
      return;
    }
  }
  flowDatagram(e, ip, layout.networkLength, layout, frames, wireBytes, time, nullptr);
}

void engineFrame(Engine &e, const uint8_t *frame, int stored, int64_t wireLength, int64_t time,
                 const FrameLayout &wide, int32_t linktype) {
  e.stats[STAT_FRAMES]++;
  if (time > e.now) e.now = time;
  e.uncaptured = std::max<int64_t>(0, wireLength - stored);
  Encapsulation path;
  const FrameLayout l = mayEncapsulate(wide, frame, stored) ? walkFrame(frame, stored, linktype, Rules::Inner, &path)
                                                            : wide;
  const Encapsulation *through = path.depth > 0 ? &path : nullptr;
  if (through) e.stats[STAT_TUNNELED]++;
  if (path.limited) e.stats[STAT_NESTING_LIMIT]++;
  if (l.link == Link::Unknown) {
    e.stats[STAT_UNKNOWN_LINK]++;
    e.stats[STAT_UNKNOWN_LINK_TYPE] = linktype;
  }
  const int n = stored - l.linkLength;
  if ((l.network != Network::IPv4 && l.network != Network::IPv6) || n <= 0) {
    e.stats[STAT_NOT_IP]++;
  } else {
    const uint8_t *ip = frame + l.linkLength;
    FrameLayout inner = l;
    inner.linkLength = 0;
    inner.headerBytes -= l.linkLength;
    if (l.network == Network::IPv4) {
      int total = get16(ip + 2);
      if (total == 0 && l.networkLength > l.networkHeader) {
        // Segmentation offload: the walk took the length from the capture.
        total = l.networkLength;
        e.stats[total > 65535 ? STAT_JUMBO_FRAMES : STAT_OFFLOAD_FRAMES]++;
      }
      if (total < l.networkHeader) {
        e.stats[STAT_MALFORMED]++;
      } else if ((get16(ip + 6) & 0x3FFF) != 0) {  // more fragments, or an offset
        fragmentIn(e, ip, total, n, 0, 0, wireLength, time);
      } else {
        flowDatagram(e, ip, l.networkLength, inner, 1, static_cast<uint64_t>(wireLength), time, through);
      }
    } else {
      const Ipv6Walk w = walkIPv6(ip, n);
      if (get16(ip + 4) == 0 && l.networkLength > IPV6_HEADER) e.stats[STAT_JUMBO_FRAMES]++;
      // An atomic fragment (offset 0, no more) is a whole datagram (RFC 6946).
      if (w.fragment != 0 && (get16(ip + w.fragment + 2) & 0xFFF9) != 0) {
        fragmentIn(e, ip, get16(ip + 4) + IPV6_HEADER, n, w.fragment, w.fragmentLink, wireLength, time);
      } else {
        flowDatagram(e, ip, l.networkLength, inner, 1, static_cast<uint64_t>(wireLength), time, through);
      }
    }
  }
  e.frameNumber++;
}

void fragmentFlow(Engine &e, const FragmentQueue &q) {
  const Endpoints p{q.src, q.dst, q.version == 4 ? 4 : 16, 0, 0};
  int dir = 0;
  int32_t slot = findFlow(e, q.version, FRAGMENTS_PROTOCOL, p, &dir);
  if (slot < 0) {
    slot = newFlow(e, q.version, FRAGMENTS_PROTOCOL, p, q.first, nullptr);
    e.flows[slot].ordinal = q.ordinal;
    dir = 0;
  }
  Conversation &c = e.flows[slot];
  c.frames[dir] += q.frames;
  c.bytes[dir] += q.wireBytes;
  c.first = std::min(c.first, q.first);
  c.last = std::max(c.last, q.last);
  c.ordinal = std::min(c.ordinal, q.ordinal);
  lruUnlink(e, slot);
  lruAppend(e, slot);
  e.stats[STAT_INCOMPLETE_FRAMES] += q.frames;
}

bool engineExpire(Engine &e) {
  fragmentExpire(e, false);
  const int64_t idle = e.settings.values[SET_IDLE_TIMEOUT];
  while (idle > 0 && e.lruHead >= 0 && e.now - e.flows[e.lruHead].last > idle) {
    if (!roomForMore(e)) return false;
    retire(e, e.lruHead, END_IDLE);
  }
  return true;
}

bool engineFinish(Engine &e) {
  fragmentExpire(e, true);
  while (e.lruHead >= 0) {
    if (!roomForMore(e)) return false;
    retire(e, e.lruHead, END_CAPTURE);
  }
  return true;
}
