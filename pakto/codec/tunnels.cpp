// The layers below a link header and the tunnels below an IP layer, for
// the conversation engine's walk: VLAN tags, MPLS label stacks (RFC 3032),
// PPPoE sessions (RFC 2516); IP in IP (RFC 2003, RFC 4213), GRE (RFC 2784,
// RFC 2890) with ERSPAN types I to III, VXLAN (RFC 7348), Geneve (RFC 8926)
// and GTP-U (3GPP TS 29.281).
#include <algorithm>
#include <cstring>

#include "codec/decoders.h"
#include "codec/walk_steps.h"

namespace {

void addTunnel(Encapsulation *through, uint8_t kind, int64_t id, const uint8_t *ip, int version) {
  if (!through || through->depth >= MAX_TUNNELS) return;
  Tunnel &t = through->tunnels[through->depth++];
  t = Tunnel{kind, static_cast<uint8_t>(version), id, {}, {}};
  if (version == 4) {
    std::memcpy(t.source, ip + 12, 4);
    std::memcpy(t.destination, ip + 16, 4);
  } else if (version == 6) {
    std::memcpy(t.source, ip + 8, 16);
    std::memcpy(t.destination, ip + 24, 16);
  }
}

// The IP protocol that the IP header of `f` names for its payload, or -1
// when the payload is a fragment (or the header names none).
int ipPayload(const uint8_t *frame, const FrameLayout &f) {
  const uint8_t *p = frame + f.linkLength;
  if (f.network == Network::IPv4) return (get16(p + 6) & 0x3FFF) == 0 ? p[9] : -1;
  if (f.network != Network::IPv6) return -1;
  const Ipv6Walk w = walkIPv6(p, f.networkLength);
  if (w.fragment != 0 && (get16(p + w.fragment + 2) & 0xFFF9) != 0) return -1;
  return w.length == f.networkHeader ? w.next : -1;
}

// A GTP-U header at `at` (version 1, a G-PDU): its TEID, the optional
// sequence fields and the chain of extension headers, then an IP packet.
bool gtpInside(const uint8_t *frame, int end, int &at, int &type, Tunnel &t) {
  const int flags = frame[at];
  if ((flags & 0xF0) != 0x30 || frame[at + 1] != 0xFF) return false;
  t.kind = TUNNEL_GTP;
  t.id = get32(frame + at + 4);
  int next = 0;
  if (flags & 0x07) {
    if (at + 12 > end) return false;
    next = flags & 0x04 ? frame[at + 11] : 0;
    at += 12;
  } else {
    at += 8;
  }
  while (next != 0) {  // each extension: its length in 4-byte words first, the next type last
    if (at >= end || frame[at] == 0 || at + frame[at] * 4 > end) return false;
    at += frame[at] * 4;
    next = frame[at - 1];
  }
  if (at >= end) return false;
  type = frame[at] >> 4 == 4 ? ETHERTYPE_IP : frame[at] >> 4 == 6 ? ETHERTYPE_IPV6 : -1;
  return true;
}

// The tunnel header after the IP layer of `f`, if it is one: where what it
// carries begins and its EtherType (or CARRIES_ETHERNET), and the layer
// passed. False when the payload is no tunnel, or its header was not captured.
bool tunnelInside(const uint8_t *frame, int end, const FrameLayout &f, int &at, int &type, Tunnel &t) {
  const int payload = f.linkLength + f.networkHeader;  // the IP payload's offset
  t.id = -1;
  switch (ipPayload(frame, f)) {
    case PROTO_IPIP:
      t.kind = TUNNEL_IPIP;
      at = payload;
      type = ETHERTYPE_IP;
      return true;
    case PROTO_IPV6:
      t.kind = TUNNEL_IPV6;
      at = payload;
      type = ETHERTYPE_IPV6;
      return true;
    case PROTO_GRE: {
      if (payload + 4 > end) return false;
      const int flags = get16(frame + payload);
      // Version 0 only (1 is PPTP's); no source routing (RFC 1701).
      if ((flags & 0x0007) != 0 || (flags & 0x4000) != 0) return false;
      int header = 4 + (flags & 0x8000 ? 4 : 0);
      if (flags & 0x2000) {
        if (payload + header + 4 > end) return false;
        t.id = get32(frame + payload + header);
        header += 4;
      }
      const bool sequenced = flags & 0x1000;
      if (sequenced) header += 4;
      at = payload + header;
      type = get16(frame + payload + 2);
      t.kind = TUNNEL_GRE;
      if (type == ETHERTYPE_TEB) {
        type = CARRIES_ETHERNET;
      } else if (type == ETHERTYPE_ERSPAN2 && !sequenced) {
        t.kind = TUNNEL_ERSPAN1;  // no ERSPAN header
        type = CARRIES_ETHERNET;
      } else if (type == ETHERTYPE_ERSPAN2) {
        if (at + 8 > end || frame[at] >> 4 != 1) return false;  // version 1: type II
        t.kind = TUNNEL_ERSPAN2;
        t.id = get16(frame + at + 2) & 0x3FF;
        at += 8;
        type = CARRIES_ETHERNET;
      } else if (type == ETHERTYPE_ERSPAN3) {
        if (at + 12 > end || frame[at] >> 4 != 2) return false;  // version 2: type III
        t.kind = TUNNEL_ERSPAN3;
        t.id = get16(frame + at + 2) & 0x3FF;
        // A frame type other than Ethernet is not followed; the O flag adds a platform subheader.
        if (((frame[at + 10] >> 2) & 0x1F) != 0) return false;
        at += 12 + (frame[at + 11] & 1 ? 8 : 0);
        type = CARRIES_ETHERNET;
      }
      return true;
    }
    case PROTO_UDP: {
      if (f.protocol != PROTO_UDP) return false;
      const int sport = get16(frame + payload), dport = get16(frame + payload + 2);
      const int port = dport == VXLAN_PORT || dport == GENEVE_PORT || dport == GTP_U_PORT ? dport : sport;
      at = payload + UDP_HEADER;
      if (at + 8 > end) return false;
      if (port == VXLAN_PORT) {
        t.kind = TUNNEL_VXLAN;
        if (frame[at] & 0x08) t.id = get32(frame + at + 4) >> 8;  // the I flag: a valid VNI
        at += 8;
        type = CARRIES_ETHERNET;
        return true;
      }
      if (port == GTP_U_PORT) return gtpInside(frame, end, at, type, t);
      if (port != GENEVE_PORT || (frame[at] >> 6) != 0) return false;
      t.kind = TUNNEL_GENEVE;
      t.id = get32(frame + at + 4) >> 8;
      type = get16(frame + at + 2);
      if (type == ETHERTYPE_TEB) type = CARRIES_ETHERNET;
      at += 8 + (frame[at] & 0x3F) * 4;
      return true;
    }
    default: return false;
  }
}

}  // namespace

// The headers between a link (or tunnel) header and the network header:
// VLAN tags, an MPLS label stack (with an Ethernet pseudowire's control
// word) and a PPPoE session header, from `at` with EtherType `type`. The
// network header's offset goes to `at`, its EtherType to `type`.
void shims(const uint8_t *frame, int caplen, int &at, int &type, Encapsulation *through) {
  for (;;) {
    if (type == CARRIES_ETHERNET) {
      if (at + ETHERNET_HEADER > caplen) {
        type = -1;
        return;
      }
      type = get16(frame + at + 12);
      at += ETHERNET_HEADER;
    } else if (isVlan(type) && at + VLAN_TAG <= caplen) {
      type = get16(frame + at + 2);
      at += VLAN_TAG;
    } else if (type == ETHERTYPE_MPLS || type == ETHERTYPE_MPLS_MULTICAST) {
      uint32_t entry = 0;
      do {
        if (at + 4 > caplen) {
          type = -1;
          return;
        }
        entry = get32(frame + at);
        at += 4;
      } while (!(entry & 0x100));  // bottom of stack
      addTunnel(through, TUNNEL_MPLS, entry >> 12, nullptr, 0);
      if (at >= caplen) {
        type = -1;
        return;
      }
      // No protocol field: the first nibble tells IP; 0 is a pseudowire's control word.
      const int nibble = frame[at] >> 4;
      if (nibble == 0) {
        at += 4;
        type = CARRIES_ETHERNET;
        continue;
      }
      type = nibble == 4 ? ETHERTYPE_IP : nibble == 6 ? ETHERTYPE_IPV6 : -1;
      return;
    } else if (type == ETHERTYPE_PPPOE_SESSION && at + PPPOE_HEADER + 2 <= caplen) {
      addTunnel(through, TUNNEL_PPPOE, get16(frame + at + 2), nullptr, 0);
      FrameLayout ppp{};
      if (!pppLink(frame, caplen, at + PPPOE_HEADER, ppp)) ppp.networkType = -1;
      type = ppp.networkType;
      at = ppp.linkLength;
    } else {
      return;
    }
  }
}

// Down through the tunnels from the IP layer of `f` to the innermost IP
// layer: each step is taken only when what the tunnel carries is IP.
void descend(const uint8_t *frame, int caplen, FrameLayout &f, Encapsulation *through) {
  for (int depth = through ? through->depth : 0;; depth++) {
    if (f.network != Network::IPv4 && f.network != Network::IPv6) return;
    // Within the outer packet: what follows it (Ethernet padding) is not inside.
    const int end = std::min(caplen, f.linkLength + f.networkLength);
    int at = 0, type = -1;
    Tunnel t{};
    if (!tunnelInside(frame, end, f, at, type, t)) return;
    Encapsulation inside;
    shims(frame, end, at, type, &inside);
    if (type != ETHERTYPE_IP && type != ETHERTYPE_IPV6) return;
    if (depth + 1 + inside.depth > MAX_TUNNELS) {
      if (through) through->limited = true;
      return;
    }
    FrameLayout g{f.link, at, f.tagCount, type, Network::Unlinked, 0, 0, 0, 0, 0, 0};
    walkNetwork(frame, end, Rules::Inner, g);
    if (g.network != Network::IPv4 && g.network != Network::IPv6) return;
    addTunnel(through, t.kind, t.id, frame + f.linkLength, f.network == Network::IPv4 ? 4 : 6);
    for (int i = 0; i < inside.depth; i++) {
      addTunnel(through, inside.tunnels[i].kind, inside.tunnels[i].id, nullptr, 0);
    }
    depth += inside.depth;
    f = g;
  }
}
