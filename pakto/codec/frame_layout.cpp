// The walk over a frame's headers shared by the typed objects, the batch
// records and the conversation engine: the link layer (link_layers.cpp), for
// the engine the shims and tunnels (tunnels.cpp), and here the network layer
// (IPv4 RFC 791, IPv6 RFC 2460 with its extension headers, ARP RFC 826) and
// the transport header.
#include "codec/frame_layout.h"

#include <algorithm>

#include "codec/decoders.h"
#include "codec/walk_steps.h"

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
