// TCP stream reassembly (RFC 793): each direction's bytes delivered once, in
// sequence order from the initial sequence number (or from the first byte
// seen, for a connection picked up mid-stream), in 64-bit stream offsets so
// that the 32-bit sequence numbers may wrap. Bytes received again are
// dropped: the first copy wins. Out-of-order bytes wait in a map by stream
// offset until the hole before them fills; a hole that cannot fill is
// reported as a gap and skipped.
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

void holdUnlinkIfEmpty(Engine &e, int32_t slot) {
  Conversation &c = e.flows[slot];
  if (!c.holding || !c.half[0].held.empty() || !c.half[1].held.empty()) return;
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

void deliver(Engine &e, int32_t slot, int dir, const uint8_t *data, int64_t length, int64_t time) {
  // In pieces of at most 64 KiB, so that every record fits the smallest event
  // buffer (an offloaded segment may be larger).
  for (int64_t piece; length > 0; data += piece, length -= piece) {
    piece = std::min<int64_t>(length, 65536);
    uint8_t *r = shortRecord(e, EVENT_DATA, slot, dir, piece, time);
    TcpHalf &h = e.flows[slot].half[dir];
    storeValue<int64_t>(r + ev::OFFSET, static_cast<int64_t>(h.next));
    storeValue<int64_t>(r + ev::LENGTH, piece);
    std::memcpy(r + SHORT_RECORD, data, static_cast<size_t>(piece));
    h.next += static_cast<uint64_t>(piece);
    e.stats[STAT_STREAM_BYTES] += piece;
  }
}

void gap(Engine &e, int32_t slot, int dir, int64_t length, int64_t time) {
  if (length <= 0) return;
  uint8_t *r = shortRecord(e, EVENT_GAP, slot, dir, 0, time);
  TcpHalf &h = e.flows[slot].half[dir];
  storeValue<int64_t>(r + ev::OFFSET, static_cast<int64_t>(h.next));
  storeValue<int64_t>(r + ev::LENGTH, length);
  h.next += static_cast<uint64_t>(length);
  e.stats[STAT_GAPS]++;
  e.stats[STAT_GAP_BYTES] += length;
}

// Delivers the held bytes that now follow on without a hole.
void drainHeld(Engine &e, int32_t slot, int dir, int64_t time) {
  TcpHalf &h = e.flows[slot].half[dir];
  while (!h.held.empty() && h.held.begin()->first <= h.next) {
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
  }
  holdUnlinkIfEmpty(e, slot);
}

// Gives up on the first hole: reported as a gap, then what follows it.
void skipHole(Engine &e, int32_t slot, int dir, int64_t time) {
  TcpHalf &h = e.flows[slot].half[dir];
  if (h.held.empty()) return;
  gap(e, slot, dir, static_cast<int64_t>(h.held.begin()->first - h.next), time);
  drainHeld(e, slot, dir, time);
}

// Bytes [at, at + length) of direction `dir` (`at` may lie before the next
// byte due, or before the stream's start).
void addData(Engine &e, int32_t slot, int dir, int64_t at, const uint8_t *data, int64_t length, int64_t time) {
  const int64_t perStream = e.settings.values[SET_HELD_PER_STREAM];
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
      // In order: up to the first held segment, whose bytes came first.
      const int64_t cut = h.held.empty() ? end : std::min<int64_t>(end, static_cast<int64_t>(h.held.begin()->first));
      deliver(e, slot, dir, data, cut - at, time);
      drainHeld(e, slot, dir, time);
      if (cut == end) return;
      data += cut - at;
      length = end - cut;
      at = cut;
      continue;  // the rest lies over or after bytes that were held
    }
    // Ahead of the next byte: the parts that no held segment covers.
    e.pieces.clear();
    auto it = h.held.upper_bound(static_cast<uint64_t>(at));
    int64_t cursor = at;
    if (it != h.held.begin()) {
      auto before = std::prev(it);
      cursor = std::max<int64_t>(cursor, static_cast<int64_t>(before->first + before->second.size()));
    }
    for (; it != h.held.end() && static_cast<int64_t>(it->first) < end; ++it) {
      if (static_cast<int64_t>(it->first) > cursor) e.pieces.emplace_back(cursor, it->first);
      cursor = std::max<int64_t>(cursor, static_cast<int64_t>(it->first + it->second.size()));
    }
    if (cursor < end) e.pieces.emplace_back(cursor, end);
    int64_t fresh = 0;
    for (const auto &p : e.pieces) fresh += static_cast<int64_t>(p.second - p.first);
    e.stats[STAT_DUPLICATE_BYTES] += length - fresh;
    if (fresh == 0) return;
    const int64_t cost = fresh + HELD_OVERHEAD * static_cast<int64_t>(e.pieces.size());
    if (h.heldCharge + cost > perStream) {
      // The hole cannot fill within the bound: skip it and look again.
      if (h.held.empty()) {
        gap(e, slot, dir, at - next, time);
      } else {
        skipHole(e, slot, dir, time);
      }
      continue;
    }
    for (const auto &p : e.pieces) {
      const uint8_t *from = data + (static_cast<int64_t>(p.first) - at);
      h.held.emplace(p.first, std::vector<uint8_t>(from, from + (p.second - p.first)));
    }
    charge(e, h, cost);
    holdLink(e, slot);
    while (e.heldTotal > e.settings.values[SET_HELD_TOTAL] && e.holdHead >= 0) tcpEvictHeld(e, time);
    return;
  }
}

bool halfDone(const TcpHalf &h) { return h.fin != UINT64_MAX && h.next >= h.fin; }

}  // namespace

void tcpSegment(Engine &e, int32_t slot, int dir, const uint8_t *tcp, const uint8_t *data, int dataLength,
                int64_t time) {
  Conversation &c = e.flows[slot];
  if (!c.streamOpen) {
    if (dataLength > 0) e.stats[STAT_LATE_SEGMENTS]++;
    return;
  }
  const uint8_t flags = tcp[13];
  const uint32_t seq = get32(tcp + 4);
  if (flags & TCP_RST) {
    tcpEnd(e, slot, END_RST, time);
    return;
  }
  TcpHalf &h = c.half[dir];
  uint32_t start = seq;
  if (flags & TCP_SYN) {
    start = seq + 1;
    if (!h.based) {
      h.based = true;
      h.base = start;
    }
  }
  if (!h.based) {
    // Picked up mid-stream: this direction starts at its first byte seen.
    if (dataLength == 0 && !(flags & TCP_FIN)) return;
    h.based = true;
    h.base = start;
  }
  // Where the segment starts against the next byte due, in sequence space.
  const int32_t ahead = static_cast<int32_t>(start - (h.base + static_cast<uint32_t>(h.next)));
  const int64_t at = static_cast<int64_t>(h.next) + ahead;
  int64_t length = dataLength;
  if ((flags & TCP_FIN) && h.fin == UINT64_MAX && at + length >= 0) h.fin = static_cast<uint64_t>(at + length);
  // Nothing after the FIN.
  if (h.fin != UINT64_MAX && at + length > static_cast<int64_t>(h.fin)) {
    length = std::max<int64_t>(0, static_cast<int64_t>(h.fin) - at);
  }
  if (length > 0) addData(e, slot, dir, at, data, length, time);
  if (halfDone(e.flows[slot].half[0]) && halfDone(e.flows[slot].half[1])) tcpEnd(e, slot, END_FIN, time);
}

void tcpEnd(Engine &e, int32_t slot, EndReason reason, int64_t time) {
  for (int dir = 0; dir < 2; dir++) {
    while (!e.flows[slot].half[dir].held.empty()) skipHole(e, slot, dir, time);
    const TcpHalf &h = e.flows[slot].half[dir];
    if (h.fin != UINT64_MAX && h.next < h.fin) gap(e, slot, dir, static_cast<int64_t>(h.fin - h.next), time);
  }
  uint8_t *r = shortRecord(e, EVENT_STREAM_END, slot, 0, 0, time);
  storeValue<int32_t>(r + ev::REASON, reason);
  e.flows[slot].streamOpen = false;
}

void tcpEvictHeld(Engine &e, int64_t time) {
  const int32_t slot = e.holdHead;
  if (slot < 0) return;
  e.stats[STAT_HELD_EVICTIONS]++;
  for (int dir = 0; dir < 2; dir++) {
    while (!e.flows[slot].half[dir].held.empty()) skipHole(e, slot, dir, time);
  }
}
