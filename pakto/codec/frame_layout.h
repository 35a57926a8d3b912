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

inline constexpr int ETHERTYPE_IP = 0x0800, ETHERTYPE_ARP = 0x0806, ETHERTYPE_REVARP = 0x8035,
                     ETHERTYPE_IPV6 = 0x86DD;
inline constexpr int PROTO_ICMP = 1, PROTO_TCP = 6, PROTO_UDP = 17, PROTO_ICMPV6 = 58;

// Which frames are understood. Typed: the typed objects' rules (Ethernet,
// IEEE 802 and IPv4-only raw links; ICMP, TCP, UDP). Wide: those, and VLAN
// tags on Ethernet, Linux cooked (SLL, SLL2), BSD null and loop links, raw
// IP of either version, and ICMPv6. Both walk the same way once the network
// layer is found.
enum class Rules { Typed, Wide };

// Link layer of a frame. The values are those of the batch record.
enum class Link : uint8_t { Unknown = 0, Ethernet = 1, IEEE802 = 2, Raw = 3, LinuxSLL = 4, LinuxSLL2 = 5, Null = 6 };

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

// Every read lies within the `caplen` captured bytes. Lengths are ints: a
// frame of up to the largest snapshot length (262144 bytes) fits them.
[[nodiscard]] FrameLayout walkFrame(const uint8_t *frame, int caplen, int32_t linktype, Rules rules);
