package pakto;

import static org.junit.jupiter.api.Assertions.assertAll;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static pakto.Captures.bytes;
import static pakto.Captures.filled;
import static pakto.Captures.length;

import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import pakto.packet.ARPPacket;
import pakto.packet.DatalinkPacket;
import pakto.packet.EthernetPacket;
import pakto.packet.ICMPPacket;
import pakto.packet.IPPacket;
import pakto.packet.IPv6Option;
import pakto.packet.Packet;
import pakto.packet.TCPPacket;
import pakto.packet.UDPPacket;

/** Decoding of the frames in rows.pcap (see make_captures.cpp for each frame's bytes). */
class DecodeTest {
    static final byte[] MAC_A = bytes(2, 0, 0, 0, 0, 0x0a), MAC_B = bytes(2, 0, 0, 0, 0, 0x0b);
    static final byte[] IP_A = bytes(10, 0, 0, 1), IP_B = bytes(10, 0, 0, 2);
    static final byte[] IP6_A = bytes(0x20, 1, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
    static final byte[] IP6_B = bytes(0x20, 1, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2);

    static List<Packet> rows;

    @BeforeAll
    static void read() throws Exception {
        rows = Captures.read("rows.pcap");
        assertEquals(25, rows.size());
    }

    /** Class, header-array and data-array lengths for every row of the layout table. */
    static Stream<Arguments> layouts() {
        return Stream.of(
                Arguments.of(0, TCPPacket.class, 70, 10),      // TCP: link, IP with options, TCP with options
                Arguments.of(1, UDPPacket.class, 42, 12),      // UDP: 8 bytes of UDP in the header
                Arguments.of(2, ICMPPacket.class, 42, 3),      // ICMP: 8 bytes of ICMP in the header
                Arguments.of(3, ARPPacket.class, 42, 0),       // ARP in a 60-byte frame
                Arguments.of(4, TCPPacket.class, 54, 0),       // total length 40, frame padded to 60
                Arguments.of(5, IPPacket.class, 34, 100),      // IPv4 without transport decoding
                Arguments.of(6, IPPacket.class, 34, 40),       // a later fragment
                Arguments.of(7, Packet.class, 14, 32),         // VLAN tag: other network type
                Arguments.of(8, Packet.class, 14, 46),         // 802.3 length in place of a type
                Arguments.of(9, ARPPacket.class, 42, 0),       // RARP
                Arguments.of(10, TCPPacket.class, 90, 5),      // IPv6 hop-by-hop, fragment, TCP
                Arguments.of(11, UDPPacket.class, 118, 4),     // IPv6 routing, destination options, UDP
                Arguments.of(12, IPPacket.class, 78, 8),       // IPv6 AH over ICMPv6
                Arguments.of(13, IPPacket.class, 54, 24),      // IPv6 ESP
                Arguments.of(14, IPPacket.class, 62, 8),       // IPv6 no next header
                Arguments.of(15, ICMPPacket.class, 42, 28),
                Arguments.of(22, IPPacket.class, 34, 6),       // snapshot length 40 on a TCP segment
                Arguments.of(24, IPPacket.class, 54, 8));      // ICMPv6 is not decoded
    }

    @ParameterizedTest(name = "row {0}: {1}")
    @MethodSource("layouts")
    void classAndByteArrays(int index, Class<?> type, int headerLength, int dataLength) {
        Packet p = rows.get(index);
        assertSame(type, p.getClass());
        assertEquals(headerLength, length(p.header), "header");
        assertEquals(dataLength, length(p.data), "data");
        assertInstanceOf(EthernetPacket.class, p.datalink);
    }

    @Test
    void headerAndDataAreTheFrameBytes() throws Exception {
        // Header followed by data is a prefix of the captured frame: check
        // against getPacket's own copy of row 0 through the data bytes.
        TCPPacket p = (TCPPacket) rows.get(0);
        assertArrayEquals(filled(10, 0x30), p.data);
        assertArrayEquals(MAC_B, java.util.Arrays.copyOfRange(p.header, 0, 6));
        assertEquals(0x45 + 1, p.header[14]); // version 4, IHL 6
    }

    @Test
    void everyArgumentOfTcpOverIpv4() {
        TCPPacket p = (TCPPacket) rows.get(0);
        EthernetPacket e = (EthernetPacket) p.datalink;
        assertAll(
                () -> assertEquals(1700000000L, p.sec),
                () -> assertEquals(0L, p.usec),
                () -> assertEquals(80, p.caplen),
                () -> assertEquals(80, p.len),
                () -> assertArrayEquals(MAC_B, e.dst_mac),
                () -> assertArrayEquals(MAC_A, e.src_mac),
                () -> assertEquals(0x0800, e.frametype),
                () -> assertEquals(4, p.version),
                () -> assertEquals(5, p.priority),
                () -> assertTrue(p.d_flag),
                () -> assertFalse(p.t_flag),
                () -> assertTrue(p.r_flag),
                () -> assertEquals(1, p.rsv_tos),
                () -> assertFalse(p.rsv_frag),
                () -> assertTrue(p.dont_frag),
                () -> assertFalse(p.more_frag),
                () -> assertEquals(0, p.offset),
                () -> assertEquals(66, p.length),
                () -> assertEquals(0xABCD, p.ident),
                () -> assertEquals(200, p.hop_limit),
                () -> assertEquals(6, p.protocol),
                () -> assertArrayEquals(IP_A, p.src_ip),
                () -> assertArrayEquals(IP_B, p.dst_ip),
                () -> assertEquals("/10.0.0.1", p.getSource().toString()),
                // IPv4 options reach IPPacket.setOption, TCP options TCPPacket.setOption
                () -> assertArrayEquals(bytes(1, 1, 1, 0), p.option),
                () -> assertArrayEquals(bytes(2, 4, 5, 0xb4, 1, 1, 4, 2, 1, 3, 3, 7), p.tcp_option),
                () -> assertEquals(443, p.src_port),
                () -> assertEquals(51000, p.dst_port),
                () -> assertEquals(0xF0000001L, p.sequence),
                () -> assertEquals(0x80000002L, p.ack_num),
                () -> assertTrue(p.urg),
                () -> assertFalse(p.ack),
                () -> assertTrue(p.psh),
                () -> assertFalse(p.rst),
                () -> assertFalse(p.syn),
                () -> assertTrue(p.fin),
                () -> assertTrue(p.rsv1),
                () -> assertTrue(p.rsv2),
                () -> assertEquals(65535, p.window),
                () -> assertEquals((short) 0x8001, p.urgent_pointer),
                // untouched by any setter: JVM defaults
                () -> assertEquals(0, p.flow_label),
                () -> assertNull(p.options));
    }

    @Test
    void udpAndFirstFragment() {
        UDPPacket p = (UDPPacket) rows.get(1);
        assertAll(
                () -> assertEquals(2, p.priority),
                () -> assertFalse(p.d_flag),
                () -> assertTrue(p.t_flag),
                () -> assertFalse(p.r_flag),
                () -> assertEquals(2, p.rsv_tos),
                () -> assertTrue(p.more_frag),
                () -> assertFalse(p.dont_frag),
                () -> assertNull(p.option),
                () -> assertEquals(53, p.src_port),
                () -> assertEquals(65535, p.dst_port),
                () -> assertEquals(20, p.udp_length));
    }

    @Test
    void laterFragmentIsPlainIp() {
        IPPacket p = rows.get(6) instanceof IPPacket ? (IPPacket) rows.get(6) : null;
        assertNotNull(p);
        assertEquals(185, p.offset);
        assertEquals(17, p.protocol);
    }

    @Test
    void icmpEcho() {
        ICMPPacket p = (ICMPPacket) rows.get(2);
        int checksum = (p.header[36] & 0xFF) << 8 | (p.header[37] & 0xFF);
        assertAll(
                () -> assertEquals(8, p.type),
                () -> assertEquals(0, p.code),
                () -> assertEquals((short) checksum, p.checksum),
                () -> assertEquals(258, p.id),
                () -> assertEquals(772, p.seq),
                () -> assertEquals(258, p.rest_hi),
                () -> assertEquals(772, p.rest_lo),
                () -> assertArrayEquals(bytes(0x61, 0x62, 0x63), p.data),
                () -> assertNull(p.ippacket),
                () -> assertNull(p.redirect_ip),
                () -> assertEquals(0, p.mtu));
    }

    @Test
    void arpAndRarp() {
        ARPPacket a = (ARPPacket) rows.get(3);
        assertAll(
                () -> assertEquals(1, a.hardtype),
                () -> assertEquals(0x0800, a.prototype),
                () -> assertEquals(6, a.hlen),
                () -> assertEquals(4, a.plen),
                () -> assertEquals(1, a.operation),
                () -> assertArrayEquals(MAC_A, a.sender_hardaddr),
                () -> assertArrayEquals(IP_A, a.sender_protoaddr),
                () -> assertArrayEquals(new byte[6], a.target_hardaddr),
                () -> assertArrayEquals(IP_B, a.target_protoaddr),
                () -> assertEquals(60, a.caplen));
        ARPPacket r = (ARPPacket) rows.get(9);
        assertEquals(4, r.operation);
        assertEquals((short) 0x8035, ((EthernetPacket) r.datalink).frametype);
        assertArrayEquals(MAC_B, r.target_hardaddr);
    }

    @Test
    void otherNetworkTypes() {
        assertEquals((short) 0x8100, ((EthernetPacket) rows.get(7).datalink).frametype);
        assertEquals(0x002E, ((EthernetPacket) rows.get(8).datalink).frametype);
    }

    @Test
    void ipv6HopByHopFragmentTcp() {
        TCPPacket p = (TCPPacket) rows.get(10);
        assertAll(
                () -> assertEquals(6, p.version),
                () -> assertEquals((byte) 0xA5, p.priority),  // the traffic class bits
                () -> assertEquals(0x123, p.flow_label),
                () -> assertEquals(41, p.length),
                () -> assertEquals(0, p.protocol),
                () -> assertEquals(255, p.hop_limit),
                () -> assertArrayEquals(IP6_A, p.src_ip),
                () -> assertArrayEquals(IP6_B, p.dst_ip),
                () -> assertEquals(2, p.options.size()));
        IPv6Option hop = p.options.get(0), frag = p.options.get(1);
        assertAll(
                () -> assertEquals(0, hop.type),
                () -> assertEquals(44, hop.next_header),
                () -> assertEquals(0, hop.hlen),
                // option data: the options area, bytes 2 to the end of the header
                () -> assertArrayEquals(filled(6, 0x11 + 2), hop.value),
                () -> assertEquals(44, frag.type),
                () -> assertEquals(6, frag.next_header),
                () -> assertEquals(0x1238, frag.offset),
                () -> assertTrue(frag.m_flag),
                () -> assertEquals(0x89ABCDEF, frag.identification),
                () -> assertEquals(40000, p.src_port));
    }

    @Test
    void ipv6RoutingAndDestinationOptions() {
        UDPPacket p = (UDPPacket) rows.get(11);
        IPv6Option routing = p.options.get(0), dest = p.options.get(1);
        assertAll(
                () -> assertEquals(43, routing.type),
                () -> assertEquals(60, routing.next_header),
                () -> assertEquals(4, routing.hlen),
                () -> assertEquals(0, routing.routing_type),
                () -> assertEquals(1, routing.segment_left),
                () -> assertEquals(2, routing.addrs.length),
                () -> assertArrayEquals(filled(16, 0xA0), routing.addrs[0]),
                () -> assertArrayEquals(filled(16, 0xC0), routing.addrs[1]),
                () -> assertEquals(60, dest.type),
                () -> assertEquals(17, dest.next_header),
                () -> assertEquals(1, dest.hlen),
                () -> assertArrayEquals(filled(14, 0x11 + 2), dest.value),
                () -> assertEquals(7, p.src_port),
                () -> assertEquals(12, p.udp_length));
    }

    @Test
    void ipv6AuthenticationHeader() {
        IPPacket p = (IPPacket) rows.get(12);
        IPv6Option ah = p.options.get(0);
        assertAll(
                () -> assertEquals(51, ah.type),
                () -> assertEquals(58, ah.next_header),
                () -> assertEquals(4, ah.hlen),
                () -> assertEquals(0x100, ah.spi),
                () -> assertEquals(7, ah.sequence),
                // authentication data: the integrity check value after the 12 fixed bytes
                () -> assertArrayEquals(filled(12, 0xE0), ah.value),
                () -> assertEquals(58, p.upperProtocol()));
        assertNull(((IPPacket) rows.get(13)).options);
        assertEquals(59, ((IPPacket) rows.get(14)).options.get(0).next_header);
        assertEquals(58, ((IPPacket) rows.get(24)).protocol);
    }

    @Test
    void icmpErrorsQuoteTheIpv4Header() {
        ICMPPacket exceeded = (ICMPPacket) rows.get(15);
        IPPacket q = exceeded.ippacket;
        assertNotNull(q);
        assertAll(
                () -> assertEquals(11, exceeded.type),
                () -> assertEquals(4, q.version),
                () -> assertEquals(17, q.protocol),
                () -> assertEquals(0x777, q.ident),
                () -> assertArrayEquals(bytes(192, 168, 1, 5), q.src_ip),
                () -> assertArrayEquals(bytes(192, 168, 1, 9), q.dst_ip),
                // the quoted object gets only what the IPv4 decoder sets
                () -> assertNull(q.datalink),
                () -> assertNull(q.header),
                () -> assertEquals(0, q.caplen));
        assertNull(((ICMPPacket) rows.get(16)).ippacket, "35-byte message");

        ICMPPacket redirect = (ICMPPacket) rows.get(17);
        assertArrayEquals(bytes(10, 0, 0, 254), redirect.redirect_ip);
        assertEquals(254, redirect.mtu);
        assertNotNull(redirect.ippacket);

        ICMPPacket unreachable = (ICMPPacket) rows.get(18);
        assertEquals(4, unreachable.code);
        assertEquals(1400, unreachable.mtu);
        assertNotNull(unreachable.ippacket);
    }

    @Test
    void icmpTimestampMaskAndOtherTypes() {
        ICMPPacket ts = (ICMPPacket) rows.get(19);
        assertAll(
                () -> assertEquals(14, ts.type),
                () -> assertEquals(5, ts.id),
                () -> assertEquals(6, ts.seq),
                () -> assertEquals(1000, ts.orig_timestamp),
                () -> assertEquals(0x80000000, ts.recv_timestamp),
                () -> assertEquals(3000, ts.trans_timestamp));
        ICMPPacket mask = (ICMPPacket) rows.get(20);
        assertEquals(7, mask.id);
        assertEquals(0xFFFFFF00, mask.subnetmask);
        ICMPPacket advert = (ICMPPacket) rows.get(21);
        assertAll(
                () -> assertEquals(9, advert.type),
                () -> assertEquals(0x0102, advert.rest_hi),
                () -> assertEquals((short) 0xABCD, advert.rest_lo),
                () -> assertEquals(0, advert.id, "setID only for echo and types above 12"),
                () -> assertNull(advert.router_ip));
    }

    @Test
    void captureValues() {
        Packet cut = rows.get(22);
        assertEquals(40, cut.caplen);
        assertEquals(80, cut.len);
        Packet late = rows.get(23);
        // The file's 32-bit seconds reach Java as libpcap widens them: signed.
        assertEquals((long) (int) 3000000000L, late.sec);
        assertEquals(999999L, late.usec);
    }

    @Test
    void otherLinkTypes() throws Exception {
        Packet ring = Captures.read("tokenring.pcap").get(0);
        assertSame(UDPPacket.class, ring.getClass());
        assertSame(DatalinkPacket.class, ring.datalink.getClass());
        assertEquals(22 + 20 + 8, ring.header.length);
        assertEquals(1000, ((UDPPacket) ring).src_port);

        Packet raw = Captures.read("rawip.pcap").get(0);
        assertSame(UDPPacket.class, raw.getClass());
        assertEquals(0x45, raw.header[0], "the header array starts with the IPv4 header");
        assertEquals(28, raw.header.length);
        assertEquals(6, raw.data.length);

        Packet unknown = Captures.read("unknown.pcap").get(0);
        assertSame(Packet.class, unknown.getClass());
        assertSame(DatalinkPacket.class, unknown.datalink.getClass());
        assertEquals(0, unknown.header.length);
        assertArrayEquals(filled(30, 0), unknown.data);
    }

    @Test
    void oneLineSummaries() {
        assertEquals("1700000000.000000 IP 10.0.0.1 > 10.0.0.2: ICMP echo request, id 258, seq 772, length 11",
                rows.get(2).toString());
        assertEquals("1700000000.000000 ARP, Request who-has 10.0.0.2 tell 10.0.0.1, length 28", rows.get(3).toString());
        assertEquals("1700000000.000000 IP6 [AH spi 0x100 seq 7] 2001:db8::1 > 2001:db8::2: ip-proto-58, length 8",
                rows.get(12).toString());
        assertEquals("EOF", Packet.EOF.toString());
    }
}
