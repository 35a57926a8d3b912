// The steps of the header walk that its files share: the link layers
// (link_layers.cpp), the headers between a link and the network layer and
// the tunnels below it (tunnels.cpp), and the network and transport layers
// (frame_layout.cpp), which also holds the walk itself.
#pragma once

#include <cstdint>

#include "codec/frame_layout.h"

inline constexpr int VLAN_TAG = 4;
inline constexpr int PPPOE_HEADER = 6;
inline constexpr int ETHERTYPE_MPLS = 0x8847, ETHERTYPE_MPLS_MULTICAST = 0x8848, ETHERTYPE_PPPOE_SESSION = 0x8864,
                     ETHERTYPE_TEB = 0x6558, ETHERTYPE_ERSPAN2 = 0x88BE, ETHERTYPE_ERSPAN3 = 0x22EB;
inline constexpr int PROTO_IPIP = 4, PROTO_IPV6 = 41, PROTO_GRE = 47;
inline constexpr int VXLAN_PORT = 4789, GENEVE_PORT = 6081, GTP_U_PORT = 2152;
// What a tunnel carries when it names no EtherType: an Ethernet frame.
inline constexpr int CARRIES_ETHERNET = -2;

// Tag protocol identifiers: 802.1Q, 802.1ad, and the older QinQ value.
inline bool isVlan(int type) { return type == 0x8100 || type == 0x88A8 || type == 0x9100; }

// The link layer of the typed and wide rules (Ethernet with its VLAN tags
// when wide): kind, length and the EtherType it names. False when the link
// type is not one of them or its header was not captured.
[[nodiscard]] bool walkLink(const uint8_t *frame, int caplen, int32_t linktype, bool wide, FrameLayout &f);

// The link types that only the inner rules know (PPP, HDLC, IPoIB, ARCNET,
// NFLOG, IEEE 802.11, Frame Relay, pflog, MPLS), as walkLink.
[[nodiscard]] bool innerLink(const uint8_t *frame, int caplen, int32_t linktype, FrameLayout &f);

// A PPP protocol field at `at` (one byte when compressed): its EtherType
// and the link length after it.
[[nodiscard]] bool pppLink(const uint8_t *frame, int caplen, int at, FrameLayout &f);

// VLAN tags, an MPLS label stack and a PPPoE session header from `at`, of
// EtherType `type`: `at` and `type` move on to the network header; each
// MPLS stack and PPPoE session is added to `through`.
void shims(const uint8_t *frame, int caplen, int &at, int &type, Encapsulation *through);

// From the IP layer of `f` down through its tunnels to the innermost IP
// layer, adding each to `through`, within the nesting bound.
void descend(const uint8_t *frame, int caplen, FrameLayout &f, Encapsulation *through);

// The network and transport layers from f.linkLength on, whose EtherType is
// f.networkType.
void walkNetwork(const uint8_t *frame, int caplen, Rules rules, FrameLayout &f);
