// The link layers of the header walk: Ethernet (with VLAN tags), IEEE 802,
// raw IP, Linux cooked (v1, v2), BSD null and loop for every walk; for the
// conversation engine's also PPP (RFC 1661, HDLC-like framing RFC 1662),
// Cisco HDLC, PPPoE (RFC 2516), IP over InfiniBand (RFC 4391), ARCNET (RFC
// 1201, RFC 1051), NFLOG, IEEE 802.11 data frames, Frame Relay (RFC 2427),
// pflog and raw MPLS.
#include <cstring>

#include "codec/decoders.h"
#include "codec/walk_steps.h"

namespace {

constexpr int IEEE802_HEADER = 22;
constexpr int SLL_HEADER = 16, SLL2_HEADER = 20;
constexpr int NULL_HEADER = 4;
constexpr int IPOIB_HEADER = 44;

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

// The EtherType of a PPP protocol number (RFC 1661; IPv4, IPv6, MPLS).
int pppType(int protocol) {
  switch (protocol) {
    case 0x0021: return ETHERTYPE_IP;
    case 0x0057: return ETHERTYPE_IPV6;
    case 0x0281: return ETHERTYPE_MPLS;
    default: return -1;
  }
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

}  // namespace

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
