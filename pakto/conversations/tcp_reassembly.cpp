// TCP stream reassembly (RFC 793): each direction's bytes delivered once, in
// sequence order from the initial sequence number (or from the first byte
// seen, for a connection picked up mid-stream), in 64-bit stream offsets so
// that the 32-bit sequence numbers may wrap. Bytes received again are
// dropped: the first copy wins. Out-of-order bytes wait in a map by stream
// offset until the hole before them fills; a hole that cannot fill is
// reported as a gap, with the reason, and skipped; a hole that the peer
// acknowledged is missing from the capture and skipped at once. With SET_PLACE_AHEAD they
// are delivered at once at their offset instead, and only their ranges wait.
// The part of a segment that the snapshot length cut off is a gap too.
#include <algorithm>
#include <cstring>

#include "conversations/conversations.h"
#include "codec/decoders.h"

namespace {

void holdLink(Engine &e, int32_t slot) {
  Conversation &c = e.flows[slot];
  if (c.holding) return;
  c.holding = true;
  c.holdPrev = e.holdTail;
  c.holdNext = -1;
  (e.holdTail < 0 ? e.holdHead : e.flows[e.holdTail].holdNext) = slot;
  e.holdTail = slot;
}

bool holdsNothing(const TcpHalf &h) { return h.held.empty() && !(h.bits & HALF_RANGES); }

uint64_t rangesKey(int32_t slot, int dir) { return static_cast<uint64_t>(slot) * 2 + static_cast<uint64_t>(dir); }

// The waiting ranges of a direction, or null when it has none.
TcpRanges *rangesOf(Engine &e, int32_t slot, int dir) {
  if (!(e.flows[slot].half[dir].bits & HALF_RANGES)) return nullptr;
  return &e.ranges[rangesKey(slot, dir)];
}

// The same, made when missing. (References to the table's entries stay valid as it grows.)
TcpRanges &rangesFor(Engine &e, int32_t slot, int dir) {
  TcpHalf &h = e.flows[slot].half[dir];
  TcpRanges &r = e.ranges[rangesKey(slot, dir)];
  if (!(h.bits & HALF_RANGES)) {
    r.placed.clear();
    r.cut.clear();
    h.bits |= HALF_RANGES;
  }
  return r;
}

void dropRangesIfEmpty(Engine &e, int32_t slot, int dir) {
  TcpRanges *r = rangesOf(e, slot, dir);
  if (!r || !r->placed.empty() || !r->cut.empty()) return;
  e.ranges.erase(rangesKey(slot, dir));
  e.flows[slot].half[dir].bits &= static_cast<uint8_t>(~HALF_RANGES);
}

void holdUnlinkIfEmpty(Engine &e, int32_t slot) {
  Conversation &c = e.flows[slot];
  if (!c.holding || !holdsNothing(c.half[0]) || !holdsNothing(c.half[1])) return;
  (c.holdPrev < 0 ? e.holdHead : e.flows[c.holdPrev].holdNext) = c.holdNext;
  (c.holdNext < 0 ? e.holdTail : e.flows[c.holdNext].holdPrev) = c.holdPrev;
  c.holding = false;
  c.holdPrev = c.holdNext = -1;
}

void charge(Engine &e, TcpHalf &h, int64_t bytes) {
  h.heldCharge += bytes;
  e.heldTotal += bytes;
  e.stats[STAT_HELD_BYTES_NOW] = e.heldTotal;
  e.stats[STAT_HELD_BYTES_PEAK] = std::max(e.stats[STAT_HELD_BYTES_PEAK], e.heldTotal);
}

// DATA events for `length` bytes from stream offset `at` of direction
// `dir`, in pieces of at most 64 KiB, so that every record fits the smallest
// event buffer (an offloaded segment may be larger).
void deliverAt(Engine &e, int32_t slot, int dir, uint64_t at, const uint8_t *data, int64_t length, int64_t time) {
  if (!e.dataEvents) length = (e.stats[STAT_STREAM_BYTES] += length, 0);  // the analysers alone read them
  for (int64_t piece; length > 0; at += static_cast<uint64_t>(piece), data += piece, length -= piece) {
    piece = std::min<int64_t>(length, 65536);
    uint8_t *r = shortRecord(e, EVENT_DATA, slot, dir, piece, time);
    storeValue<int64_t>(r + ev::OFFSET, static_cast<int64_t>(at));
    storeValue<int64_t>(r + ev::LENGTH, piece);
    std::memcpy(r + SHORT_RECORD, data, static_cast<size_t>(piece));
    e.stats[STAT_STREAM_BYTES] += piece;
  }
}

// The next bytes due.
void deliver(Engine &e, int32_t slot, int dir, const uint8_t *data, int64_t length, int64_t time) {
  if (length <= 0) return;
  TcpHalf &h = e.flows[slot].half[dir];
  deliverAt(e, slot, dir, h.next, data, length, time);
  h.next += static_cast<uint64_t>(length);
  if (e.hooks) e.hooks->data(e, slot, dir, data, length, time);
}

void gap(Engine &e, int32_t slot, int dir, int64_t length, GapReason reason, int64_t time) {
  if (length <= 0) return;
  uint8_t *r = shortRecord(e, EVENT_GAP, slot, dir, 0, time);
  TcpHalf &h = e.flows[slot].half[dir];
  storeValue<int64_t>(r + ev::OFFSET, static_cast<int64_t>(h.next));
  storeValue<int64_t>(r + ev::LENGTH, length);
  storeValue<int32_t>(r + ev::REASON, reason);
  h.next += static_cast<uint64_t>(length);
  e.stats[STAT_GAPS]++;
  e.stats[STAT_GAP_BYTES] += length;
  if (reason == GAP_HOLD_LIMIT) e.stats[STAT_HOLD_LIMIT_GAPS]++;
  if (e.hooks) e.hooks->gap(e, slot, dir, length, time);
}

// Moves `next` over what now follows on without a hole: held bytes are
// delivered, ranges delivered ahead are passed, cut ranges become gaps.
void advance(Engine &e, int32_t slot, int dir, int64_t time) {
  TcpHalf &h = e.flows[slot].half[dir];
  for (;;) {
    if (!h.held.empty() && h.held.begin()->first <= h.next) {
      auto it = h.held.begin();
      const uint64_t end = it->first + it->second.size();
      if (end > h.next) {
        const uint64_t skip = h.next - it->first;
        deliver(e, slot, dir, it->second.data() + skip, static_cast<int64_t>(end - h.next), time);
        e.stats[STAT_DUPLICATE_BYTES] += static_cast<int64_t>(skip);
      } else {
        e.stats[STAT_DUPLICATE_BYTES] += static_cast<int64_t>(it->second.size());
      }
      charge(e, h, -(static_cast<int64_t>(it->second.size()) + HELD_OVERHEAD));
      h.held.erase(it);
      continue;
    }
    TcpRanges *r = rangesOf(e, slot, dir);
    if (r && !r->placed.empty() && r->placed.begin()->first <= h.next) {
      // Bytes delivered ahead reached the analysers' hooks out of order: a gap to them.
      if (e.hooks && r->placed.begin()->second > h.next) {
        e.hooks->gap(e, slot, dir, static_cast<int64_t>(r->placed.begin()->second - h.next), time);
      }
      h.next = std::max(h.next, r->placed.begin()->second);
      charge(e, h, -HELD_OVERHEAD);
      r->placed.erase(r->placed.begin());
    } else if (r && !r->cut.empty() && r->cut.begin()->first <= h.next) {
      const uint64_t end = r->cut.begin()->second;
      charge(e, h, -HELD_OVERHEAD);
      r->cut.erase(r->cut.begin());
      if (end > h.next) gap(e, slot, dir, static_cast<int64_t>(end - h.next), GAP_CUT, time);
    } else {
      break;
    }
  }
  dropRangesIfEmpty(e, slot, dir);
  holdUnlinkIfEmpty(e, slot);
}

// Where the first thing waiting after the hole begins, or UINT64_MAX.
uint64_t firstWaiting(Engine &e, int32_t slot, int dir) {
  const TcpHalf &h = e.flows[slot].half[dir];
  uint64_t at = h.held.empty() ? UINT64_MAX : h.held.begin()->first;
  if (const TcpRanges *r = rangesOf(e, slot, dir)) {
    if (!r->placed.empty()) at = std::min(at, r->placed.begin()->first);
    if (!r->cut.empty()) at = std::min(at, r->cut.begin()->first);
  }
  return at;
}

// Gives up on the first hole: reported as a gap, then what follows it.
void skipHole(Engine &e, int32_t slot, int dir, GapReason reason, int64_t time) {
  TcpHalf &h = e.flows[slot].half[dir];
  const uint64_t at = firstWaiting(e, slot, dir);
  if (at == UINT64_MAX) return;
  gap(e, slot, dir, static_cast<int64_t>(at - h.next), reason, time);
  advance(e, slot, dir, time);
}

void skipAll(Engine &e, int32_t slot, GapReason reason, int64_t time) {
  for (int dir = 0; dir < 2; dir++) {
    while (!holdsNothing(e.flows[slot].half[dir])) skipHole(e, slot, dir, reason, time);
  }
}

// The out-of-order bytes that direction `dir` may keep waiting.
int64_t holdLimit(const Engine &e, const Conversation &c, int dir) {
  const int64_t perStream = e.settings.values[SET_HELD_PER_STREAM];
  if (e.settings.values[SET_HELD_BY_WINDOW] == 0) return perStream;
  const TcpHalf &receiver = c.half[1 - dir];
  const bool scaled = c.half[0].bits & c.half[1].bits & HALF_SCALE_OFFERED;
  return std::max<int64_t>(perStream, static_cast<int64_t>(receiver.window) << (scaled ? receiver.bits & HALF_SCALE : 0));
}

// The parts of [at, end) that no entry of `ranges` covers, into e.pieces;
// `endOf` gives an entry's end.
template <typename Map, typename End>
int64_t freshPieces(Engine &e, const Map &ranges, int64_t at, int64_t end, End endOf) {
  e.pieces.clear();
  auto it = ranges.upper_bound(static_cast<uint64_t>(at));
  int64_t cursor = at;
  if (it != ranges.begin()) cursor = std::max<int64_t>(cursor, static_cast<int64_t>(endOf(*std::prev(it))));
  for (; it != ranges.end() && static_cast<int64_t>(it->first) < end; ++it) {
    if (static_cast<int64_t>(it->first) > cursor) e.pieces.emplace_back(cursor, it->first);
    cursor = std::max<int64_t>(cursor, static_cast<int64_t>(endOf(*it)));
  }
  if (cursor < end) e.pieces.emplace_back(cursor, end);
  int64_t fresh = 0;
  for (const auto &p : e.pieces) fresh += static_cast<int64_t>(p.second - p.first);
  return fresh;
}

// Adds [start, end) to the delivered ranges ahead, merged with its neighbours.
void place(Engine &e, int32_t slot, int dir, uint64_t start, uint64_t end) {
  std::map<uint64_t, uint64_t> &placed = rangesFor(e, slot, dir).placed;
  const int64_t before = static_cast<int64_t>(placed.size());
  auto it = placed.lower_bound(start);
  if (it != placed.begin() && std::prev(it)->second >= start) {
    --it;
    start = it->first;
  }
  while (it != placed.end() && it->first <= end) {
    end = std::max(end, it->second);
    it = placed.erase(it);
  }
  placed.emplace(start, end);
  charge(e, e.flows[slot].half[dir], (static_cast<int64_t>(placed.size()) - before) * HELD_OVERHEAD);
}

const std::map<uint64_t, uint64_t> NO_RANGES;

// Bytes [at, at + length) of direction `dir` (`at` may lie before the next
// byte due, or before the stream's start).
void addData(Engine &e, int32_t slot, int dir, int64_t at, const uint8_t *data, int64_t length, int64_t time) {
  const bool placing = e.settings.values[SET_PLACE_AHEAD] != 0;
  for (;;) {
    TcpHalf &h = e.flows[slot].half[dir];
    const int64_t next = static_cast<int64_t>(h.next);
    const int64_t end = at + length;
    if (end <= next) {
      e.stats[STAT_DUPLICATE_BYTES] += length;
      return;
    }
    if (at < next) {
      e.stats[STAT_DUPLICATE_BYTES] += next - at;
      data += next - at;
      length = end - next;
      at = next;
    }
    if (at == next) {
      // In order: up to the first bytes already there, which came first.
      const TcpRanges *r = placing ? rangesOf(e, slot, dir) : nullptr;
      const uint64_t waiting = placing ? (!r || r->placed.empty() ? UINT64_MAX : r->placed.begin()->first)
                                       : (h.held.empty() ? UINT64_MAX : h.held.begin()->first);
      const int64_t cut = std::min<int64_t>(end, static_cast<int64_t>(std::min<uint64_t>(waiting, INT64_MAX)));
      deliver(e, slot, dir, data, cut - at, time);
      advance(e, slot, dir, time);
      if (cut == end) return;
      data += cut - at;
      length = end - cut;
      at = cut;
      continue;  // the rest lies over or after bytes that came before
    }
    // Ahead of the next byte: the parts that nothing before covers.
    const TcpRanges *r = placing ? rangesOf(e, slot, dir) : nullptr;
    const int64_t fresh = placing ? freshPieces(e, r ? r->placed : NO_RANGES, at, end, [](const auto &p) { return p.second; })
                                  : freshPieces(e, h.held, at, end,
                                                [](const auto &r) { return r.first + r.second.size(); });
    e.stats[STAT_DUPLICATE_BYTES] += length - fresh;
    if (fresh == 0) return;
    const int64_t pieces = static_cast<int64_t>(e.pieces.size());
    const int64_t cost = placing ? HELD_OVERHEAD * pieces : fresh + HELD_OVERHEAD * pieces;
    if (h.heldCharge + cost > holdLimit(e, e.flows[slot], dir)) {
      // The hole cannot wait within the bound: skip it and look again.
      if (firstWaiting(e, slot, dir) == UINT64_MAX) {
        gap(e, slot, dir, at - next, GAP_HOLD_LIMIT, time);
      } else {
        skipHole(e, slot, dir, GAP_HOLD_LIMIT, time);
      }
      continue;
    }
    if (placing) {
      for (const auto &p : e.pieces) {
        deliverAt(e, slot, dir, p.first, data + (static_cast<int64_t>(p.first) - at),
                  static_cast<int64_t>(p.second - p.first), time);
        place(e, slot, dir, p.first, p.second);
      }
    } else {
      for (const auto &p : e.pieces) {
        const uint8_t *from = data + (static_cast<int64_t>(p.first) - at);
        h.held.emplace(p.first, std::vector<uint8_t>(from, from + (p.second - p.first)));
      }
      charge(e, h, cost);
    }
    holdLink(e, slot);
    while (e.heldTotal > e.settings.values[SET_HELD_TOTAL] && e.holdHead >= 0) tcpEvictHeld(e, time);
    return;
  }
}

// Bytes [at, at + length) that the snapshot length cut off their segment.
void addCut(Engine &e, int32_t slot, int dir, int64_t at, int64_t length, int64_t time) {
  TcpHalf &h = e.flows[slot].half[dir];
  const int64_t next = static_cast<int64_t>(h.next);
  const int64_t end = at + length;
  if (end <= next) return;
  if (at <= next) {
    gap(e, slot, dir, end - next, GAP_CUT, time);
    advance(e, slot, dir, time);
    return;
  }
  auto [it, added] = rangesFor(e, slot, dir).cut.emplace(static_cast<uint64_t>(at), static_cast<uint64_t>(end));
  if (!added) {
    it->second = std::max(it->second, static_cast<uint64_t>(end));
    return;
  }
  charge(e, h, HELD_OVERHEAD);
  holdLink(e, slot);
  while (e.heldTotal > e.settings.values[SET_HELD_TOTAL] && e.holdHead >= 0) tcpEvictHeld(e, time);
}

bool halfDone(const TcpHalf &h) { return h.fin != UINT64_MAX && h.next >= h.fin; }

// This side's window scale from its SYN's options (RFC 7323: kind 3, length 3).
void readScale(TcpHalf &h, const uint8_t *options, const uint8_t *end) {
  while (options < end) {
    const uint8_t kind = options[0];
    if (kind == 0) return;
    if (kind == 1) {
      options++;
      continue;
    }
    if (end - options < 2 || options[1] < 2 || options[1] > end - options) return;
    if (kind == 3 && options[1] == 3) {
      h.bits = static_cast<uint8_t>((h.bits & ~HALF_SCALE) | std::min<uint8_t>(options[2], 14) | HALF_SCALE_OFFERED);
      return;
    }
    options += options[1];
  }
}

// The other side acknowledged direction `dir` up to `ack`: a hole below it
// was received by the peer, so its bytes are missing from the capture and
// nothing waits for them (as tshark's follow decides).
void acknowledged(Engine &e, int32_t slot, int dir, uint32_t ack, int64_t time) {
  const TcpHalf &h = e.flows[slot].half[dir];
  if (!h.based) return;
  const int32_t past = static_cast<int32_t>(ack - (h.base + static_cast<uint32_t>(h.next)));
  if (past <= 0) return;
  const uint64_t acked = h.next + static_cast<uint64_t>(past);
  while (firstWaiting(e, slot, dir) < acked) skipHole(e, slot, dir, GAP_MISSING, time);
}

}  // namespace

int64_t snapshotCut(const uint8_t *ip, int length, int64_t uncaptured) {
  if (uncaptured <= 0 || length < 8) return 0;
  // IPv4 total length, IPv6 payload length and fixed header; 0 (an
  // offload frame, a jumbogram) announces nothing.
  const int version = ip[0] >> 4;
  const int64_t announced = version == 4 ? get16(ip + 2) : get16(ip + 4) == 0 ? 0 : get16(ip + 4) + IPV6_HEADER;
  return std::max<int64_t>(0, std::min<int64_t>(announced - length, uncaptured));
}

void tcpSegment(Engine &e, int32_t slot, int dir, const uint8_t *tcp, const uint8_t *data, int dataLength,
                int64_t cutBytes, int64_t time) {
  Conversation &c = e.flows[slot];
  if (!c.streamOpen) {
    if (dataLength > 0 || cutBytes > 0) e.stats[STAT_LATE_SEGMENTS]++;
    return;
  }
  const uint8_t flags = tcp[13];
  const uint32_t seq = get32(tcp + 4);
  if (flags & TCP_RST) {
    tcpEnd(e, slot, END_RST, time);
    return;
  }
  if ((flags & TCP_ACK) && c.holding) acknowledged(e, slot, 1 - dir, get32(tcp + 8), time);
  TcpHalf &h = c.half[dir];
  uint32_t start = seq;
  if (flags & TCP_SYN) {
    start = seq + 1;
    readScale(h, tcp + TCP_MIN_HEADER, data);
    if (!h.based) {
      h.based = true;
      h.base = start;
    }
  } else {
    h.window = std::max(h.window, get16(tcp + 14));  // scaled when read; a SYN's own is never scaled
  }
  if (cutBytes > 0) {
    e.stats[STAT_CUT_SEGMENTS]++;
    e.stats[STAT_CUT_BYTES] += cutBytes;
  }
  if (!h.based) {
    // Picked up mid-stream: this direction starts at its first byte seen.
    if (dataLength == 0 && cutBytes == 0 && !(flags & TCP_FIN)) return;
    h.based = true;
    h.base = start;
  }
  // Where the segment starts against the next byte due, in sequence space.
  const int32_t ahead = static_cast<int32_t>(start - (h.base + static_cast<uint32_t>(h.next)));
  const int64_t at = static_cast<int64_t>(h.next) + ahead;
  int64_t length = dataLength;
  const int64_t whole = dataLength + cutBytes;
  if ((flags & TCP_FIN) && h.fin == UINT64_MAX && at + whole >= 0) h.fin = static_cast<uint64_t>(at + whole);
  // Nothing after the FIN.
  int64_t missing = cutBytes;
  if (h.fin != UINT64_MAX) {
    const int64_t fin = static_cast<int64_t>(h.fin);
    length = std::max<int64_t>(0, std::min(length, fin - at));
    missing = std::max<int64_t>(0, std::min(missing, fin - at - length));
  }
  if (length > 0) addData(e, slot, dir, at, data, length, time);
  if (missing > 0) addCut(e, slot, dir, at + length, missing, time);
  if (halfDone(e.flows[slot].half[0]) && halfDone(e.flows[slot].half[1])) tcpEnd(e, slot, END_FIN, time);
}

void tcpEnd(Engine &e, int32_t slot, EndReason reason, int64_t time) {
  skipAll(e, slot, GAP_MISSING, time);
  for (int dir = 0; dir < 2; dir++) {
    const TcpHalf &h = e.flows[slot].half[dir];
    if (h.fin != UINT64_MAX && h.next < h.fin) gap(e, slot, dir, static_cast<int64_t>(h.fin - h.next), GAP_MISSING, time);
  }
  if (e.hooks) e.hooks->end(e, slot, time);
  uint8_t *r = shortRecord(e, EVENT_STREAM_END, slot, 0, 0, time);
  storeValue<int32_t>(r + ev::REASON, reason);
  e.flows[slot].streamOpen = false;
}

void tcpEvictHeld(Engine &e, int64_t time) {
  const int32_t slot = e.holdHead;
  if (slot < 0) return;
  e.stats[STAT_HELD_EVICTIONS]++;
  skipAll(e, slot, GAP_HELD_TOTAL, time);
}
