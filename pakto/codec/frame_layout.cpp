// The walk over a frame's headers shared by the typed objects and the batch
// records: link layer, network layer (IPv4 RFC 791, IPv6 RFC 2460 with its
// extension headers, ARP RFC 826), then the transport header.
#include "codec/frame_layout.h"

#include "codec/decoders.h"

namespace {

constexpr int IEEE802_HEADER = 22;
constexpr int SLL_HEADER = 16, SLL2_HEADER = 20;
constexpr int NULL_HEADER = 4;
constexpr int VLAN_TAG = 4;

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

}  // namespace

FrameLayout walkFrame(const uint8_t *frame, int caplen, int32_t linktype, Rules rules) {
  const bool wide = rules == Rules::Wide;
  FrameLayout f{Link::Unknown, 0, 0, -1, Network::Unlinked, 0, 0, 0, 0, 0, 0};
  const bool linked = walkLink(frame, caplen, linktype, wide, f);
  if (!linked) {
    // Not recognised: no header, the whole frame is data (walkLink has left
    // the link length, tag count and network type as they started).
    f.networkLength = caplen;
    f.dataBytes = caplen;
    return f;
  }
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
      // Only a whole packet or a first fragment carries the transport header.
      if ((get16(p + 6) & 0x1FFF) == 0) protocol = p[9];
    }
  } else if (f.networkType == ETHERTYPE_IPV6 && n >= IPV6_HEADER) {
    f.network = Network::IPv6;
    const Ipv6Walk walk = walkIPv6(p, n);
    f.networkHeader = walk.length;
    f.networkLength = get16(p + 4) + IPV6_HEADER;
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
  return f;
}
