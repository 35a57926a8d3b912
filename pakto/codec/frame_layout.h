// The one walk over a captured frame's headers: which layers it carries,
// where each begins and how long it is. The typed-object builder and the
// batch record writer both take their layout from here.
#pragma once

#include <cstdint>

// Link types the walk knows (DLT_ values as libpcap reports them).
inline constexpr int32_t LINKTYPE_NULL = 0;          // BSD loopback: 4-byte address family, host order
inline constexpr int32_t LINKTYPE_ETHERNET = 1;
inline constexpr int32_t LINKTYPE_IEEE802 = 6;
inline constexpr int32_t LINKTYPE_RAW = 12;
inline constexpr int32_t LINKTYPE_LOOP = 108;        // as NULL, network byte order
inline constexpr int32_t LINKTYPE_LINUX_SLL = 113;   // Linux cooked, 16-byte header
inline constexpr int32_t LINKTYPE_IPV4 = 228;
inline constexpr int32_t LINKTYPE_IPV6 = 229;
inline constexpr int32_t LINKTYPE_LINUX_SLL2 = 276;  // Linux cooked v2, 20-byte header
// Link types only the inner walk knows.
inline constexpr int32_t LINKTYPE_ARCNET_BSD = 7;    // ARCNET, BSD header: source, destination, protocol ID
inline constexpr int32_t LINKTYPE_PPP = 9;           // PPP, with or without HDLC-like framing (RFC 1661, 1662)
inline constexpr int32_t LINKTYPE_PPP_HDLC = 50;     // PPP in HDLC-like framing (or Cisco HDLC)
inline constexpr int32_t LINKTYPE_PPP_ETHER = 51;    // PPPoE session header, then PPP (RFC 2516)
inline constexpr int32_t LINKTYPE_C_HDLC = 104;      // Cisco HDLC: address, control, EtherType
inline constexpr int32_t LINKTYPE_FRELAY = 107;      // Frame Relay, multiprotocol encapsulation (RFC 2427)
inline constexpr int32_t LINKTYPE_PFLOG = 117;       // OpenBSD pf log: its header's length, then the address family
inline constexpr int32_t LINKTYPE_PPP_PPPD = 166;    // PPP in HDLC-like framing, a direction byte for the address
inline constexpr int32_t LINKTYPE_MPLS = 219;        // an MPLS label stack first
inline constexpr int32_t LINKTYPE_ARCNET_LINUX = 129;  // ARCNET, with a 2-byte offset after the destination
inline constexpr int32_t LINKTYPE_NFLOG = 239;       // Linux netfilter log: header and TLVs, the packet in one
inline constexpr int32_t LINKTYPE_IEEE802_11 = 105;       // IEEE 802.11 frames; data frames carry LLC/SNAP
inline constexpr int32_t LINKTYPE_IEEE802_11_PRISM = 119; // the same after a Prism monitor header
inline constexpr int32_t LINKTYPE_IEEE802_11_RADIOTAP = 127;  // the same after a radiotap header
inline constexpr int32_t LINKTYPE_IEEE802_11_AVS = 163;   // the same after an AVS monitor header
inline constexpr int32_t LINKTYPE_IPOIB = 242;       // IP over InfiniBand (RFC 4391): route header, EtherType, 2 reserved

inline constexpr int ETHERTYPE_IP = 0x0800, ETHERTYPE_ARP = 0x0806, ETHERTYPE_REVARP = 0x8035,
                     ETHERTYPE_IPV6 = 0x86DD;
inline constexpr int PROTO_ICMP = 1, PROTO_TCP = 6, PROTO_UDP = 17, PROTO_ICMPV6 = 58;

// Which frames are understood. Typed: the typed objects' rules (Ethernet,
// IEEE 802 and IPv4-only raw links; ICMP, TCP, UDP). Wide: those, and VLAN
// tags on Ethernet, Linux cooked (SLL, SLL2), BSD null and loop links, raw
// IP of either version, and ICMPv6. Inner, the conversation engine's: Wide,
// and the further link types above, MPLS and PPPoE sessions after the link
// header, tunnels down to the innermost IP header (IP in IP, GRE and ERSPAN,
// VXLAN, Geneve), and offloaded segments: an IPv4 total length of 0 or an
// IPv6 payload length of 0 (jumbogram, or BIG TCP as Linux captures it) on
// more than the headers takes the length from the captured bytes (or from
// the jumbo option). Its layout is that of the innermost IP layer, offsets
// still counted from the frame's first byte. All walk the same way once a
// network layer is found.
enum class Rules { Typed, Wide, Inner };

// Link layer of a frame. The values up to Null are those of the batch
// record; the others come from the inner walk only.
enum class Link : uint8_t { Unknown = 0, Ethernet = 1, IEEE802 = 2, Raw = 3, LinuxSLL = 4, LinuxSLL2 = 5, Null = 6,
                            Ppp = 7, CiscoHdlc = 8, PppOE = 9, IpOverIB = 10, Arcnet = 11, Nflog = 12,
                            Ieee80211 = 13, FrameRelay = 14, Pflog = 15, Mpls = 16 };

// Network layer that the frame's headers allow to decode. A header that was
// not captured whole, or an IPv4 header length below 20, is not decoded:
// the frame counts as one of another network type. Values as in the record.
enum class Network : uint8_t { Unlinked = 0, Other = 1, IPv4 = 2, IPv6 = 3, ARP = 4 };

struct FrameLayout {
  Link link;
  int linkLength;       // bytes in front of the network header (VLAN tags included)
  int tagCount;         // 802.1Q / 802.1ad tags, each 4 bytes from offset 12 (Wide, Ethernet)
  int networkType;      // EtherType of the network layer; -1 when the link names none
  Network network;
  int networkLength;    // what the network header announces, cut to the captured bytes
  int networkHeader;    // its header length (IPv6: with the extension headers walked)
  int protocol;         // transport decoded: 1, 6, 17, 58 (Wide), or 0 for none
  int transportHeader;  // its header length, cut to what the network length leaves
  int headerBytes;      // frame start to the end of the last decoded header
  int dataBytes;        // the payload after them, within the network length
};

// One layer the inner walk passed on its way to the innermost IP header.
enum TunnelKind : uint8_t { TUNNEL_IPIP = 1, TUNNEL_IPV6 = 2, TUNNEL_GRE = 3, TUNNEL_ERSPAN1 = 4, TUNNEL_ERSPAN2 = 5,
                            TUNNEL_ERSPAN3 = 6, TUNNEL_VXLAN = 7, TUNNEL_GENEVE = 8, TUNNEL_MPLS = 9, TUNNEL_PPPOE = 10,
                            TUNNEL_GTP = 11 };
struct Tunnel {
  uint8_t kind;         // TunnelKind
  uint8_t version;      // outer IP version, 4 or 6; 0 for MPLS and PPPoE (no outer IP)
  int64_t id;           // VNI, GRE key, ERSPAN session, bottom MPLS label, PPPoE session, GTP TEID; -1 for none
  uint8_t source[16];   // outer IP endpoints (IPv4: the first 4 bytes)
  uint8_t destination[16];
};
// Layers nested deeper are not descended into: the walk stops at the IP
// layer it reached and says so.
inline constexpr int MAX_TUNNELS = 8;
struct Encapsulation {
  int depth = 0;             // entries of `tunnels` in use, outermost first
  bool limited = false;      // a layer beyond MAX_TUNNELS was left undescended
  Tunnel tunnels[MAX_TUNNELS];
};

// Every read lies within the `caplen` captured bytes. Lengths are ints: a
// frame of up to the largest snapshot length (262144 bytes) fits them.
// `through`, when given with Rules::Inner, receives the layers passed.
[[nodiscard]] FrameLayout walkFrame(const uint8_t *frame, int caplen, int32_t linktype, Rules rules,
                                    Encapsulation *through = nullptr);

// True when the inner walk may find more than the wide walk that gave
// `wide`: a link type or EtherType only it knows, or a tunnel. Cheap, so
// that frames without either are walked once.
[[nodiscard]] bool mayEncapsulate(const FrameLayout &wide, const uint8_t *frame, int caplen);

// The payload length of an IPv6 jumbogram (RFC 2675): the jumbo payload
// option of the hop-by-hop header that follows the fixed header at `ip`
// (`available` bytes captured), or -1 when there is none.
[[nodiscard]] int64_t ipv6Jumbo(const uint8_t *ip, int available);
