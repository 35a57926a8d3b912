// The walk over a frame's headers shared by the typed objects, the batch
// records and the conversation engine: link layer, network layer (IPv4 RFC
// 791, IPv6 RFC 2460 with its extension headers, ARP RFC 826), then the
// transport header; for the engine also MPLS (RFC 3032), PPPoE (RFC 2516),
// and the tunnels IP in IP (RFC 2003, RFC 4213), GRE (RFC 2784, RFC 2890),
// ERSPAN, VXLAN (RFC 7348), Geneve (RFC 8926) and GTP-U (3GPP TS 29.281).
#include "codec/frame_layout.h"

#include <algorithm>
#include <cstring>

#include "codec/decoders.h"

namespace {

constexpr int IEEE802_HEADER = 22;
constexpr int SLL_HEADER = 16, SLL2_HEADER = 20;
constexpr int NULL_HEADER = 4;
constexpr int VLAN_TAG = 4;
constexpr int PPPOE_HEADER = 6;
constexpr int IPOIB_HEADER = 44;
constexpr int ETHERTYPE_MPLS = 0x8847, ETHERTYPE_MPLS_MULTICAST = 0x8848, ETHERTYPE_PPPOE_SESSION = 0x8864,
              ETHERTYPE_TEB = 0x6558, ETHERTYPE_ERSPAN2 = 0x88BE, ETHERTYPE_ERSPAN3 = 0x22EB;
constexpr int PROTO_IPIP = 4, PROTO_IPV6 = 41, PROTO_GRE = 47;
constexpr int VXLAN_PORT = 4789, GENEVE_PORT = 6081, GTP_U_PORT = 2152;
// What a tunnel carries when it names no EtherType: an Ethernet frame.
constexpr int CARRIES_ETHERNET = -2;

// Tag protocol identifiers: 802.1Q, 802.1ad, and the older QinQ value.
bool isVlan(int type) { return type == 0x8100 || type == 0x88A8 || type == 0x9100; }

// Address families of a null or loop header: AF_INET everywhere; AF_INET6
// as Linux, the BSDs and Darwin number it.
int nullFamilyType(uint32_t family) {
  if (family == 2) return ETHERTYPE_IP;
  if (family == 10 || family == 24 || family == 28 || family == 30) return ETHERTYPE_IPV6;
  return -1;
}

int rawIpType(const uint8_t *frame, int caplen) {
  if (caplen < 1) return -1;
  switch (frame[0] >> 4) {
    case 4: return ETHERTYPE_IP;
    case 6: return ETHERTYPE_IPV6;
    default: return -1;
  }
}

// A link header of `length` bytes that names the EtherType at `typeAt`.
bool fixedLink(const uint8_t *frame, int caplen, Link link, int length, int typeAt, FrameLayout &f) {
  f.link = link;
  if (caplen < length) return false;
  f.linkLength = length;
  f.networkType = get16(frame + typeAt);
  return true;
}

// The link layer: its kind, its length and the EtherType it names. False
// when the link type is not recognised or its header was not captured: the
// whole frame is then unlinked data, and only its kind may have been set.
bool walkLink(const uint8_t *frame, int caplen, int32_t linktype, bool wide, FrameLayout &f) {
  switch (linktype) {
    case LINKTYPE_ETHERNET:
      if (!fixedLink(frame, caplen, Link::Ethernet, ETHERNET_HEADER, 12, f)) return false;
      while (wide && isVlan(f.networkType) && caplen >= f.linkLength + VLAN_TAG) {
        f.networkType = get16(frame + f.linkLength + 2);
        f.linkLength += VLAN_TAG;
        f.tagCount++;
      }
      return true;
    case LINKTYPE_IEEE802:
      return fixedLink(frame, caplen, Link::IEEE802, IEEE802_HEADER, 20, f);
    case LINKTYPE_RAW:
      f.link = Link::Raw;
      f.networkType = wide ? rawIpType(frame, caplen) : ETHERTYPE_IP;
      return true;
    default: break;
  }
  if (!wide) return false;
  switch (linktype) {
    case LINKTYPE_IPV4:
    case LINKTYPE_IPV6:
      f.link = Link::Raw;
      f.networkType = rawIpType(frame, caplen);
      return true;
    case LINKTYPE_LINUX_SLL:
      return fixedLink(frame, caplen, Link::LinuxSLL, SLL_HEADER, 14, f);
    case LINKTYPE_LINUX_SLL2:
      return fixedLink(frame, caplen, Link::LinuxSLL2, SLL2_HEADER, 0, f);
    case LINKTYPE_NULL:
    case LINKTYPE_LOOP: {
      f.link = Link::Null;
      if (caplen < NULL_HEADER) return false;
      f.linkLength = NULL_HEADER;
      const uint32_t big = get32(frame);
      const uint32_t little = static_cast<uint32_t>(frame[3]) << 24 | static_cast<uint32_t>(frame[2]) << 16 |
                              static_cast<uint32_t>(frame[1]) << 8 | frame[0];
      // The null header is in the byte order of the capturing host: a family
      // fits in its low byte, so the non-zero end tells the order.
      f.networkType = nullFamilyType(linktype == LINKTYPE_LOOP || (big & 0xFF) != 0 ? big : little);
      return true;
    }
    default: return false;
  }
}

// The EtherType of a PPP protocol number (RFC 1661; IPv4, IPv6, MPLS).
int pppType(int protocol) {
  switch (protocol) {
    case 0x0021: return ETHERTYPE_IP;
    case 0x0057: return ETHERTYPE_IPV6;
    case 0x0281: return ETHERTYPE_MPLS;
    default: return -1;
  }
}

// A PPP header at `at`: the protocol field, one byte when compressed (odd).
bool pppLink(const uint8_t *frame, int caplen, int at, FrameLayout &f) {
  if (at >= caplen) return false;
  if (frame[at] & 1) {
    f.networkType = pppType(frame[at]);
    f.linkLength = at + 1;
    return true;
  }
  if (at + 2 > caplen) return false;
  f.networkType = pppType(get16(frame + at));
  f.linkLength = at + 2;
  return true;
}

// ARCNET, protocol ID at `at` (RFC 1201 and RFC 2497 IDs with their split
// flag and sequence number, an exception packet's 4 more; RFC 1051 without).
bool arcnetLink(const uint8_t *frame, int caplen, int at, FrameLayout &f) {
  f.link = Link::Arcnet;
  if (at >= caplen) return false;
  const int id = frame[at];
  int header = at + 1;
  if (id == 0xD4 || id == 0xD5 || id == 0xD6 || id == 0xC4) {
    if (header >= caplen) return false;
    header += frame[header] == 0xFF ? 7 : 3;
  }
  if (header > caplen) return false;
  f.linkLength = header;
  f.networkType = id == 0xD4 || id == 0xF0 ? ETHERTYPE_IP : id == 0xC4 ? ETHERTYPE_IPV6
                  : id == 0xD5 || id == 0xF1 ? ETHERTYPE_ARP : -1;
  return true;
}

// Netfilter log: a 4-byte header (address family first), then TLVs of
// 16-bit length and type in the capturing host's byte order, each padded to
// 4 bytes; type 9 holds the packet from its IP header on.
bool nflogLink(const uint8_t *frame, int caplen, FrameLayout &f) {
  f.link = Link::Nflog;
  if (caplen < 8) return false;
  // The first TLV is short: its length's non-zero byte tells the order.
  const bool little = frame[4] != 0;
  for (int at = 4; at + 4 <= caplen;) {
    const int length = little ? frame[at] | frame[at + 1] << 8 : get16(frame + at);
    const int type = (little ? frame[at + 2] | frame[at + 3] << 8 : get16(frame + at + 2)) & 0x7FFF;
    if (length < 4) return false;
    if (type == 9) {
      f.linkLength = at + 4;
      f.networkType = frame[0] == 2 ? ETHERTYPE_IP : frame[0] == 10 ? ETHERTYPE_IPV6 : -1;
      return true;
    }
    at += (length + 3) & ~3;
  }
  return false;
}

// An IEEE 802.11 frame from `at`: a data frame that is not protected, not
// empty and no aggregate, with an LLC/SNAP header naming its EtherType.
bool wifiLink(const uint8_t *frame, int caplen, int at, FrameLayout &f) {
  f.link = Link::Ieee80211;
  if (at < 0 || at + 24 > caplen) return false;
  const int fc0 = frame[at], fc1 = frame[at + 1];
  const int subtype = fc0 >> 4;
  if ((fc0 & 0x0F) != 0x08 || (fc1 & 0x40) != 0 || (subtype & 0x04) != 0) return false;
  int header = at + 24 + ((fc1 & 0x03) == 0x03 ? 6 : 0);  // a fourth address between access points
  if (subtype & 0x08) {  // QoS data: QoS control, and HT control when ordered
    if (header + 2 > caplen || (frame[header] & 0x80) != 0) return false;  // an A-MSDU
    header += 2 + (fc1 & 0x80 ? 4 : 0);
  }
  static constexpr uint8_t SNAP[6] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};
  if (header + 8 > caplen || std::memcmp(frame + header, SNAP, sizeof SNAP) != 0) return false;
  f.networkType = get16(frame + header + 6);
  f.linkLength = header + 8;
  return true;
}

// Frame Relay (RFC 2427): a 2-byte Q.922 address, the UI control byte, an
// optional pad, then the NLPID: IPv4, IPv6, or SNAP with an EtherType.
bool frameRelayLink(const uint8_t *frame, int caplen, FrameLayout &f) {
  f.link = Link::FrameRelay;
  if (caplen < 4 || (frame[1] & 1) == 0 || frame[2] != 0x03) return false;
  const int at = frame[3] == 0 ? 4 : 3;
  if (at >= caplen) return false;
  switch (frame[at]) {
    case 0xCC: f.networkType = ETHERTYPE_IP; break;
    case 0x8E: f.networkType = ETHERTYPE_IPV6; break;
    case 0x80:
      if (at + 6 > caplen) return false;
      f.networkType = get16(frame + at + 4);
      f.linkLength = at + 6;
      return true;
    default: return false;
  }
  f.linkLength = at + 1;
  return true;
}

// The link types only the inner walk knows.
bool innerLink(const uint8_t *frame, int caplen, int32_t linktype, FrameLayout &f) {
  switch (linktype) {
    case LINKTYPE_PPP:
    case LINKTYPE_PPP_HDLC:
      if (caplen >= 2 && (frame[0] == 0x0F || frame[0] == 0x8F) && frame[1] == 0) {
        return fixedLink(frame, caplen, Link::CiscoHdlc, 4, 2, f);
      }
      f.link = Link::Ppp;
      return pppLink(frame, caplen, caplen >= 2 && frame[0] == 0xFF && frame[1] == 0x03 ? 2 : 0, f);
    case LINKTYPE_C_HDLC:
      return fixedLink(frame, caplen, Link::CiscoHdlc, 4, 2, f);
    case LINKTYPE_PPP_ETHER:
      f.link = Link::PppOE;
      return pppLink(frame, caplen, PPPOE_HEADER, f);
    case LINKTYPE_IPOIB:
      // A 40-byte global route header, then the encapsulation header: EtherType, 2 reserved bytes.
      return fixedLink(frame, caplen, Link::IpOverIB, IPOIB_HEADER, IPOIB_HEADER - 4, f);
    case LINKTYPE_ARCNET_BSD:
      return arcnetLink(frame, caplen, 2, f);
    case LINKTYPE_ARCNET_LINUX:
      return arcnetLink(frame, caplen, 4, f);
    case LINKTYPE_NFLOG:
      return nflogLink(frame, caplen, f);
    case LINKTYPE_PPP_PPPD:
      f.link = Link::Ppp;
      return caplen >= 2 && frame[1] == 0x03 && pppLink(frame, caplen, 2, f);
    case LINKTYPE_FRELAY:
      return frameRelayLink(frame, caplen, f);
    case LINKTYPE_PFLOG: {
      // The header's length (padded to 4 bytes) at 0, the address family at 1.
      f.link = Link::Pflog;
      if (caplen < 2 || frame[0] < 2) return false;
      const int length = (frame[0] + 3) & ~3;
      if (length > caplen) return false;
      f.linkLength = length;
      f.networkType = nullFamilyType(frame[1]);
      return true;
    }
    case LINKTYPE_MPLS:
      f.link = Link::Mpls;
      f.networkType = ETHERTYPE_MPLS;
      return true;
    case LINKTYPE_IEEE802_11:
      return wifiLink(frame, caplen, 0, f);
    case LINKTYPE_IEEE802_11_RADIOTAP:  // its length: 16 bits at 2, little-endian
      return caplen >= 4 && wifiLink(frame, caplen, frame[2] | frame[3] << 8, f);
    case LINKTYPE_IEEE802_11_PRISM:  // its length: 32 bits at 4, in the capturing host's order (144)
      return caplen >= 8 && wifiLink(frame, caplen, frame[4] != 0 ? frame[4] | frame[5] << 8 : get16(frame + 6), f);
    case LINKTYPE_IEEE802_11_AVS:  // its length: 32 bits at 4, big-endian
      return caplen >= 8 && get32(frame + 4) < 4096 && wifiLink(frame, caplen, static_cast<int>(get32(frame + 4)), f);
    default: return false;
  }
}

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

// The network and transport layers from f.linkLength on, whose EtherType is
// f.networkType.
void walkNetwork(const uint8_t *frame, int caplen, Rules rules, FrameLayout &f) {
  const bool wide = rules != Rules::Typed, inner = rules == Rules::Inner;
  f.network = Network::Other;
  const uint8_t *p = frame + f.linkLength;
  const int n = caplen - f.linkLength;  // captured bytes from the network header on

  // The network header, and the transport protocol its fields name.
  int protocol = 0;
  if (f.networkType == ETHERTYPE_IP && n >= IPV4_MIN_HEADER) {
    const int headerLength = (p[0] & 0x0F) * 4;
    if (headerLength >= IPV4_MIN_HEADER && headerLength <= n) {
      f.network = Network::IPv4;
      f.networkHeader = headerLength;
      f.networkLength = get16(p + 2);
      // A total length of 0 on more than a header: segmentation offload
      // (or BIG TCP above 64 KiB); the packet is what was captured.
      if (inner && f.networkLength == 0 && n > headerLength) f.networkLength = n;
      // Only a whole packet or a first fragment carries the transport header.
      if ((get16(p + 6) & 0x1FFF) == 0) protocol = p[9];
    }
  } else if (f.networkType == ETHERTYPE_IPV6 && n >= IPV6_HEADER) {
    f.network = Network::IPv6;
    const Ipv6Walk walk = walkIPv6(p, n);
    f.networkHeader = walk.length;
    f.networkLength = get16(p + 4) + IPV6_HEADER;
    if (inner && f.networkLength == IPV6_HEADER && n > walk.length) {
      // A payload length of 0 on more than the headers: a jumbogram (RFC
      // 2675), or BIG TCP as Linux captures it, without the jumbo option.
      const int64_t jumbo = ipv6Jumbo(p, n);
      f.networkLength = jumbo > 0 ? static_cast<int>(std::min<int64_t>(jumbo + IPV6_HEADER, n)) : n;
    }
    protocol = walk.next;
  } else if ((f.networkType == ETHERTYPE_ARP || f.networkType == ETHERTYPE_REVARP) && n >= ARP_FIXED &&
             n >= arpLength(p)) {
    f.network = Network::ARP;
    f.networkHeader = arpLength(p);
    f.networkLength = f.networkHeader;
  }
  if (f.network == Network::Other) f.networkLength = n;
  if (f.networkLength > n) f.networkLength = n;

  // The transport header, decoded only when it was captured whole.
  const int rest = n - f.networkHeader;
  const uint8_t *t = p + f.networkHeader;
  if (f.network == Network::IPv4 || f.network == Network::IPv6) {
    switch (protocol) {
      case PROTO_TCP:
        if (rest >= TCP_MIN_HEADER && tcpHeaderLength(t) >= TCP_MIN_HEADER && tcpHeaderLength(t) <= rest) {
          f.protocol = PROTO_TCP;
          f.transportHeader = tcpHeaderLength(t);
        }
        break;
      case PROTO_UDP:
      case PROTO_ICMP:
        if (rest >= UDP_HEADER) {  // the UDP header and the counted ICMP header are both 8 bytes
          f.protocol = protocol;
          f.transportHeader = UDP_HEADER;
        }
        break;
      case PROTO_ICMPV6:
        if (wide && rest >= ICMP_HEADER) {
          f.protocol = PROTO_ICMPV6;
          f.transportHeader = ICMP_HEADER;
        }
        break;
      default: break;
    }
  }

  // What the network header announces beyond its own header (negative when
  // it announces less than itself); the transport header is cut to it.
  const int announced = f.networkLength - f.networkHeader;
  if (f.transportHeader > announced) f.transportHeader = announced;
  f.headerBytes = f.linkLength + f.networkHeader + f.transportHeader;
  f.dataBytes = announced - f.transportHeader;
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

}  // namespace

int64_t ipv6Jumbo(const uint8_t *ip, int available) {
  if (available < IPV6_HEADER + 8 || ip[6] != 0) return -1;
  const uint8_t *h = ip + IPV6_HEADER;
  const int size = (h[1] + 1) * 8;
  if (IPV6_HEADER + size > available) return -1;
  for (int at = 2; at < size;) {
    if (h[at] == 0) {  // Pad1
      at++;
      continue;
    }
    if (at + 2 > size || at + 2 + h[at + 1] > size) return -1;
    if (h[at] == 0xC2 && h[at + 1] == 4) return get32(h + at + 2);
    at += 2 + h[at + 1];
  }
  return -1;
}

bool mayEncapsulate(const FrameLayout &f, const uint8_t *frame, int caplen) {
  if (f.link == Link::Unknown || f.network == Network::Other) return true;
  if (f.network != Network::IPv4 && f.network != Network::IPv6) return false;
  // A length field of 0: an offloaded segment.
  if (f.linkLength + IPV4_MIN_HEADER <= caplen && get16(frame + f.linkLength + (f.network == Network::IPv4 ? 2 : 4)) == 0) {
    return true;
  }
  if (f.protocol == PROTO_UDP) {
    if (f.linkLength + f.networkHeader + UDP_HEADER > caplen) return false;
    const uint8_t *udp = frame + f.linkLength + f.networkHeader;
    const int sport = get16(udp), dport = get16(udp + 2);
    return sport == VXLAN_PORT || dport == VXLAN_PORT || sport == GENEVE_PORT || dport == GENEVE_PORT ||
           sport == GTP_U_PORT || dport == GTP_U_PORT;
  }
  if (f.protocol != 0) return false;
  if (f.network == Network::IPv6) return true;
  if (f.linkLength + IPV4_MIN_HEADER > caplen) return false;
  const int protocol = frame[f.linkLength + 9];
  return protocol == PROTO_IPIP || protocol == PROTO_IPV6 || protocol == PROTO_GRE;
}

FrameLayout walkFrame(const uint8_t *frame, int caplen, int32_t linktype, Rules rules, Encapsulation *through) {
  const bool wide = rules != Rules::Typed;
  const bool inner = rules == Rules::Inner;
  FrameLayout f{Link::Unknown, 0, 0, -1, Network::Unlinked, 0, 0, 0, 0, 0, 0};
  bool linked = walkLink(frame, caplen, linktype, wide, f);
  if (!linked && inner && f.link == Link::Unknown) linked = innerLink(frame, caplen, linktype, f);
  if (!linked) {
    // Not recognised: no header, the whole frame is data (walkLink has left
    // the link length, tag count and network type as they started).
    f.linkLength = 0;
    f.networkType = -1;
    f.networkLength = caplen;
    f.dataBytes = caplen;
    return f;
  }
  if (inner) {
    Encapsulation local;
    shims(frame, caplen, f.linkLength, f.networkType, through ? through : &local);
  }
  walkNetwork(frame, caplen, rules, f);
  if (inner) descend(frame, caplen, f, through);
  return f;
}
