// IP defragmentation: IPv4 (RFC 791) and IPv6's fragment header (RFC 8200).
// Fragments wait in a queue per datagram (addresses, identification, and
// for IPv4 the protocol) until every byte up to the last fragment's end has
// come; the datagram made whole goes to the flow table.
//
// Overlaps: IPv4 keeps the bytes that came first (a later fragment fills
// only what is still missing); an IPv6 datagram with overlapping fragments
// is dropped, and its later fragments with it until its timeout (RFC 5722).
// Bounds: the largest datagram, the time a datagram waits (capture time)
// and the memory of all queues, the oldest queue dropped first. The frames
// of a datagram that never becomes whole are counted in a flow of their
// own between its addresses (FRAGMENTS_PROTOCOL), so that no frame is lost
// from the flow table.
#include <algorithm>
#include <cstring>

#include "conversations/conversations.h"
#include "codec/decoders.h"

namespace {

struct Key {
  uint8_t version, protocol;
  uint32_t id;
  uint8_t src[16], dst[16];
};

size_t bucketOf(const Engine &e, const Key &k) {
  uint64_t h = hashMix(static_cast<uint64_t>(k.version) << 40 | static_cast<uint64_t>(k.protocol) << 32 | k.id, 0);
  for (int i = 0; i < 16; i += 8) {
    uint64_t s, d;
    std::memcpy(&s, k.src + i, 8);
    std::memcpy(&d, k.dst + i, 8);
    h = hashMix(hashMix(h, s), d);
  }
  return static_cast<size_t>(h) & (e.queueBuckets.size() - 1);
}

bool matches(const FragmentQueue &q, const Key &k) {
  return q.version == k.version && q.protocol == k.protocol && q.id == k.id && std::memcmp(q.src, k.src, 16) == 0 &&
         std::memcmp(q.dst, k.dst, 16) == 0;
}

int64_t chargeOf(const FragmentQueue &q) {
  return QUEUE_OVERHEAD + static_cast<int64_t>(q.data.capacity() + q.header.capacity() +
                                               q.ranges.capacity() * sizeof q.ranges[0]);
}

void recharge(Engine &e, FragmentQueue &q) {
  const int64_t now = chargeOf(q);
  e.fragmentMemory += now - q.charge;
  q.charge = now;
  e.stats[STAT_FRAGMENT_BYTES_NOW] = e.fragmentMemory;
  e.stats[STAT_FRAGMENT_BYTES_PEAK] = std::max(e.stats[STAT_FRAGMENT_BYTES_PEAK], e.fragmentMemory);
}

Key keyOf(const FragmentQueue &q) {
  Key k{q.version, q.protocol, q.id, {}, {}};
  std::memcpy(k.src, q.src, 16);
  std::memcpy(k.dst, q.dst, 16);
  return k;
}

// A fragment dropped on its own (not captured whole, of lengths that do
// not hold together, or beyond a bound): its frame still counts in the
// fragments flow of its addresses.
void dropLone(Engine &e, const Key &k, int64_t wireLength, int64_t time) {
  e.stats[STAT_FRAGMENTS_DROPPED]++;
  FragmentQueue q{};
  q.version = k.version;
  std::memcpy(q.src, k.src, 16);
  std::memcpy(q.dst, k.dst, 16);
  q.frames = 1;
  q.wireBytes = static_cast<uint64_t>(wireLength);
  q.first = q.last = time;
  q.ordinal = e.frameNumber;
  fragmentFlow(e, q);
}

// Gives the memory of the queue's bytes back (not just its size).
void freeBytes(FragmentQueue &q) {
  std::vector<uint8_t>().swap(q.data);
  std::vector<uint8_t>().swap(q.header);
  std::vector<std::pair<uint32_t, uint32_t>>().swap(q.ranges);
}

// Frees queue `i`; `dropped` counts its fragments as dropped.
void release(Engine &e, int32_t i, bool dropped) {
  if (dropped && e.queues[i].frames > 0) fragmentFlow(e, e.queues[i]);
  FragmentQueue &q = e.queues[i];
  if (dropped && !q.dead) e.stats[STAT_FRAGMENTS_DROPPED] += q.frames;
  unchain(e.queues, e.queueBuckets[bucketOf(e, keyOf(q))], i);
  (q.prev < 0 ? e.ageHead : e.queues[q.prev].next) = q.next;
  (q.next < 0 ? e.ageTail : e.queues[q.next].prev) = q.prev;
  e.fragmentMemory -= q.charge;
  e.stats[STAT_FRAGMENT_BYTES_NOW] = e.fragmentMemory;
  freeBytes(q);
  freeSlot(e.queues, e.queueFree, i);
}

// An IPv6 datagram with overlapping fragments: its bytes go, its key stays
// until the timeout so that its later fragments are dropped too.
void kill(Engine &e, FragmentQueue &q) {
  e.stats[STAT_FRAGMENTS_DROPPED] += q.frames;
  q.dead = true;
  freeBytes(q);
  recharge(e, q);
}

// A new queue for key `k`, in hash bucket `bucket` (bucketOf(e, k)).
int32_t newQueue(Engine &e, const Key &k, size_t bucket, int64_t time) {
  const int32_t i = takeSlot(e.queues, e.queueFree);
  FragmentQueue &q = e.queues[i];
  q.version = k.version;
  q.protocol = k.protocol;
  q.id = k.id;
  std::memcpy(q.src, k.src, 16);
  std::memcpy(q.dst, k.dst, 16);
  q.dead = false;
  q.first = q.last = time;
  q.ordinal = e.frameNumber;
  q.fragmentLink = 0;
  q.nextHeader = 0;
  q.total = -1;
  q.frames = 0;
  q.wireBytes = 0;
  q.charge = 0;
  q.hashNext = e.queueBuckets[bucket];
  e.queueBuckets[bucket] = i;
  q.prev = e.ageTail;
  q.next = -1;
  (e.ageTail < 0 ? e.ageHead : e.queues[e.ageTail].next) = i;
  e.ageTail = i;
  recharge(e, q);
  return i;
}

// Drops the oldest queues other than `keep` until `more` bytes fit the
// bound; false when they do not fit even then.
bool makeRoom(Engine &e, int32_t keep, int64_t more) {
  const int64_t bound = e.settings.values[SET_FRAGMENT_MEMORY];
  while (e.fragmentMemory + more > bound) {
    int32_t victim = e.ageHead;
    if (victim >= 0 && victim == keep) victim = e.queues[victim].next;
    if (victim < 0) return false;
    if (!e.queues[victim].dead) e.stats[STAT_FRAGMENT_EVICTIONS]++;
    release(e, victim, true);
  }
  return true;
}

// Records bytes [start, end) as received; for IPv4, copies only those not
// received before (the first data wins).
void receive(FragmentQueue &q, uint32_t start, uint32_t end, const uint8_t *bytes) {
  uint32_t cursor = start;
  for (const auto &r : q.ranges) {
    if (r.second <= cursor) continue;
    if (r.first >= end) break;
    if (r.first > cursor) std::memcpy(q.data.data() + cursor, bytes + (cursor - start), r.first - cursor);
    cursor = std::max(cursor, r.second);
    if (cursor >= end) break;
  }
  if (cursor < end) std::memcpy(q.data.data() + cursor, bytes + (cursor - start), end - cursor);
  q.ranges.emplace_back(start, end);
  std::sort(q.ranges.begin(), q.ranges.end());
  size_t w = 0;
  for (size_t i = 1; i < q.ranges.size(); i++) {
    if (q.ranges[i].first <= q.ranges[w].second) {
      q.ranges[w].second = std::max(q.ranges[w].second, q.ranges[i].second);
    } else {
      q.ranges[++w] = q.ranges[i];
    }
  }
  q.ranges.resize(w + 1);
}

bool overlaps(const FragmentQueue &q, uint32_t start, uint32_t end) {
  for (const auto &r : q.ranges) {
    if (r.first < end && start < r.second) return true;
  }
  return false;
}

// The datagram of queue `q` made whole into e.datagram; its length.
int assemble(Engine &e, const FragmentQueue &q) {
  const size_t header = q.header.size();
  const size_t total = header + static_cast<size_t>(q.total);
  e.datagram.resize(total);
  uint8_t *d = e.datagram.data();
  std::memcpy(d, q.header.data(), header);
  std::memcpy(d + header, q.data.data(), static_cast<size_t>(q.total));
  if (q.version == 4) {
    d[2] = static_cast<uint8_t>(total >> 8);
    d[3] = static_cast<uint8_t>(total);
    d[6] &= 0x40;  // don't-fragment stays; more-fragments and the offset go
    d[7] = 0;
  } else {
    const size_t payload = total - IPV6_HEADER;
    d[4] = static_cast<uint8_t>(payload >> 8);
    d[5] = static_cast<uint8_t>(payload);
    d[q.fragmentLink] = q.nextHeader;
  }
  return static_cast<int>(total);
}

}  // namespace

void fragmentIn(Engine &e, const uint8_t *ip, int length, int n, int fragmentAt, int fragmentLink,
                int64_t wireLength, int64_t time) {
  e.stats[STAT_FRAGMENTS]++;
  Key k{};
  int dataAt;
  uint32_t offset;
  bool more;
  if (fragmentAt == 0) {
    k.version = 4;
    k.protocol = ip[9];
    k.id = get16(ip + 4);
    std::memcpy(k.src, ip + 12, 4);
    std::memcpy(k.dst, ip + 16, 4);
    dataAt = (ip[0] & 0x0F) * 4;
    const uint16_t w = get16(ip + 6);
    offset = static_cast<uint32_t>(w & 0x1FFF) * 8;
    more = (w & 0x2000) != 0;
  } else {
    const uint8_t *f = ip + fragmentAt;
    k.version = 6;
    k.id = get32(f + 4);
    std::memcpy(k.src, ip + 8, 16);
    std::memcpy(k.dst, ip + 24, 16);
    dataAt = fragmentAt + 8;
    const uint16_t w = get16(f + 2);
    offset = w & 0xFFF8;
    more = (w & 1) != 0;
  }
  const int dataLength = length - dataAt;
  // A fragment not captured whole, or whose lengths do not hold together
  // (all but the last carry a multiple of 8 bytes), is of no use.
  if (length > n || dataLength < 0 || (more && (dataLength == 0 || dataLength % 8 != 0))) {
    e.stats[STAT_MALFORMED]++;
    dropLone(e, k, wireLength, time);
    return;
  }
  const uint32_t start = offset, end = offset + static_cast<uint32_t>(dataLength);
  // Header bytes in front of the data once whole: IPv4's header, IPv6's unfragmentable part after its fixed header.
  const int64_t front = k.version == 4 ? dataAt : fragmentAt - IPV6_HEADER;
  const size_t bucket = bucketOf(e, k);
  int32_t i = e.queueBuckets[bucket];
  while (i >= 0 && !matches(e.queues[i], k)) i = e.queues[i].hashNext;
  if (front + end > e.settings.values[SET_MAX_DATAGRAM]) {
    e.stats[STAT_FRAGMENT_OVERSIZE]++;
    if (i >= 0) release(e, i, true);
    dropLone(e, k, wireLength, time);
    return;
  }
  if (i < 0) {
    if (!makeRoom(e, -1, QUEUE_OVERHEAD + end)) {
      e.stats[STAT_FRAGMENT_EVICTIONS]++;
      dropLone(e, k, wireLength, time);
      return;
    }
    i = newQueue(e, k, bucket, time);
  }
  FragmentQueue *q = &e.queues[i];
  if (q->dead) {
    e.stats[STAT_FRAGMENTS_DROPPED]++;
    q->frames++;
    q->wireBytes += static_cast<uint64_t>(wireLength);
    q->last = time;
    return;
  }
  // The last fragment fixes the length; nothing may lie beyond it.
  const bool inconsistent = more ? (q->total >= 0 && end > q->total)
                                 : ((q->total >= 0 && q->total != end) ||
                                    (!q->ranges.empty() && q->ranges.back().second > end));
  if (inconsistent) {
    e.stats[STAT_FRAGMENT_OVERSIZE]++;
    release(e, i, true);
    dropLone(e, k, wireLength, time);
    return;
  }
  if (k.version == 6 && overlaps(*q, start, end)) {
    e.stats[STAT_FRAGMENT_OVERLAPS]++;
    e.stats[STAT_FRAGMENTS_DROPPED]++;
    kill(e, *q);
    q->frames++;  // counted in its fragments flow
    q->wireBytes += static_cast<uint64_t>(wireLength);
    q->last = time;
    return;
  }
  const size_t headerBytes = offset == 0 && q->header.empty() ? static_cast<size_t>(k.version == 4 ? dataAt : fragmentAt) : 0;
  size_t size = q->data.size();
  if (end > size) size = std::max<size_t>(end, std::min<size_t>(q->data.capacity() * 2, e.settings.values[SET_MAX_DATAGRAM]));
  if (q->total >= 0) size = std::max<size_t>(end, static_cast<size_t>(q->total));
  const int64_t growth = static_cast<int64_t>(size > q->data.capacity() ? size - q->data.capacity() : 0) +
                         static_cast<int64_t>(headerBytes) + 16;
  if (!makeRoom(e, i, growth)) {
    e.stats[STAT_FRAGMENT_EVICTIONS]++;
    release(e, i, true);
    dropLone(e, k, wireLength, time);
    return;
  }
  q = &e.queues[i];
  if (size > q->data.capacity()) q->data.reserve(size);
  if (end > q->data.size()) q->data.resize(end);
  if (headerBytes > 0) {
    q->header.assign(ip, ip + headerBytes);
    q->fragmentLink = fragmentLink;
    q->nextHeader = k.version == 6 ? ip[fragmentAt] : 0;
  }
  if (end > start) receive(*q, start, end, ip + dataAt);
  if (!more) q->total = end;
  q->frames++;
  q->wireBytes += static_cast<uint64_t>(wireLength);
  q->last = time;
  recharge(e, *q);
  const bool whole = !q->header.empty() && q->total >= 0 &&
                     (q->total == 0 || (q->ranges.size() == 1 && q->ranges[0].first == 0 &&
                                        q->ranges[0].second == static_cast<uint32_t>(q->total)));
  if (!whole) return;
  const int total = assemble(e, *q);
  const uint32_t frames = q->frames;
  const uint64_t wireBytes = q->wireBytes;
  release(e, i, false);
  e.stats[STAT_DATAGRAMS_REASSEMBLED]++;
  const FrameLayout layout = walkFrame(e.datagram.data(), total, LINKTYPE_RAW, Rules::Wide);
  if (layout.network != Network::IPv4 && layout.network != Network::IPv6) {
    e.stats[STAT_MALFORMED]++;
    return;
  }
  tunneledDatagram(e, e.datagram.data(), total, layout, frames, wireBytes, time);
}

void fragmentExpire(Engine &e, bool all) {
  const int64_t timeout = e.settings.values[SET_FRAGMENT_TIMEOUT];
  while (e.ageHead >= 0 && (all || e.now - e.queues[e.ageHead].first > timeout)) {
    if (!e.queues[e.ageHead].dead) e.stats[STAT_FRAGMENT_TIMEOUTS]++;
    release(e, e.ageHead, true);
  }
}
