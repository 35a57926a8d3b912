package pakto;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.List;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import pakto.packet.ARPPacket;
import pakto.packet.DatalinkPacket;
import pakto.packet.EthernetPacket;
import pakto.packet.ICMPPacket;
import pakto.packet.IPPacket;
import pakto.packet.Packet;
import pakto.packet.TCPPacket;
import pakto.packet.UDPPacket;

/**
 * Malformed and extreme frames of bad.pcap: every prefix of four whole
 * frames, then single cases (see make_captures.cpp). In the sanitizer job
 * each frame lies in a heap block of exactly its captured length, so a read
 * past the captured bytes fails the run.
 */
class BadInputTest {
    // Lengths of the four whole frames whose every prefix is in the file.
    static final int IPV6_FULL = 175, IPV4_FULL = 89, ICMP_FULL = 70, ARP_FULL = 42;
    static final int SPECIALS = (IPV6_FULL + 1) + (IPV4_FULL + 1) + (ICMP_FULL + 1) + (ARP_FULL + 1);

    static List<Packet> bad;

    @BeforeAll
    static void read() throws Exception {
        bad = Captures.read("bad.pcap");
        assertEquals(SPECIALS + 16, bad.size());
    }

    /** Header and data never exceed what was captured; without link padding they cover it. */
    @Test
    void byteArraysStayWithinTheCapture() {
        for (int i = 0; i < bad.size(); i++) {
            Packet p = bad.get(i);
            assertTrue(p.header.length + p.data.length <= p.caplen, "frame " + i);
            if (i < SPECIALS) assertEquals(p.caplen, p.header.length + p.data.length, "prefix frame " + i);
        }
    }

    /** Index of the first prefix frame of each family. */
    static int start(int family) {
        int[] full = {IPV6_FULL, IPV4_FULL, ICMP_FULL, ARP_FULL};
        int index = 0;
        for (int f = 0; f < family; f++) index += full[f] + 1;
        return index;
    }

    /** Below 14 bytes: no link layer; below the whole network header: the link layer only. */
    static void linkOnly(Packet p, int cut, int networkStart) {
        if (cut < 14) {
            assertSame(Packet.class, p.getClass(), "cut " + cut);
            assertSame(DatalinkPacket.class, p.datalink.getClass());
            assertEquals(0, p.header.length);
        } else {
            assertSame(Packet.class, p.getClass(), "cut " + cut);
            assertTrue(p.datalink instanceof EthernetPacket);
            assertEquals(networkStart, p.header.length);
        }
    }

    @Test
    void truncatedIpv6ExtensionChain() {
        // hop-by-hop (8) at 54, routing (40) at 62, destination options (8) at
        // 102, authentication (16) at 110, fragment (8) at 126, TCP (32) at 134
        int[] ends = {62, 102, 110, 126, 134};
        for (int cut = 0; cut <= IPV6_FULL; cut++) {
            Packet p = bad.get(start(0) + cut);
            if (cut < 54) {
                linkOnly(p, cut, 14);
                continue;
            }
            int walked = 0;
            while (walked < ends.length && ends[walked] <= cut) walked++;
            IPPacket ip = (IPPacket) p;
            assertEquals(walked, ip.options == null ? 0 : ip.options.size(), "cut " + cut);
            if (cut >= 166) {
                assertSame(TCPPacket.class, p.getClass(), "cut " + cut);
                assertEquals(166, p.header.length);
            } else {
                assertSame(IPPacket.class, p.getClass(), "cut " + cut);
                assertEquals(walked == 0 ? 54 : ends[walked - 1], p.header.length, "cut " + cut);
            }
        }
    }

    @Test
    void truncatedIpv4WithOptions() {
        // IPv4 header with 8 option bytes (28) at 14, TCP with 20 option bytes (40) at 42
        for (int cut = 0; cut <= IPV4_FULL; cut++) {
            Packet p = bad.get(start(1) + cut);
            if (cut < 42) {
                linkOnly(p, cut, 14);
            } else if (cut < 82) {
                assertSame(IPPacket.class, p.getClass(), "cut " + cut);
                assertEquals(42, p.header.length);
                assertEquals(8, ((IPPacket) p).option.length);
            } else {
                assertSame(TCPPacket.class, p.getClass(), "cut " + cut);
                assertEquals(82, p.header.length);
                assertEquals(20, ((TCPPacket) p).tcp_option.length);
            }
        }
    }

    @Test
    void truncatedIcmpError() {
        for (int cut = 0; cut <= ICMP_FULL; cut++) {
            Packet p = bad.get(start(2) + cut);
            if (cut < 34) {
                linkOnly(p, cut, 14);
            } else if (cut < 42) {
                assertSame(IPPacket.class, p.getClass(), "cut " + cut);
            } else {
                ICMPPacket icmp = (ICMPPacket) p;
                assertEquals(12, icmp.type);
                // the quote needs 36 bytes of message: 8 + 20 + 8
                assertEquals(cut >= 34 + 36, icmp.ippacket != null, "cut " + cut);
            }
        }
    }

    @Test
    void truncatedArp() {
        for (int cut = 0; cut <= ARP_FULL; cut++) {
            Packet p = bad.get(start(3) + cut);
            if (cut < 42) linkOnly(p, cut, 14);
            else assertSame(ARPPacket.class, p.getClass());
        }
    }

    @Test
    void malformedHeaders() {
        int i = SPECIALS;
        Packet ihl3 = bad.get(i++), ihl0 = bad.get(i++), ihl15 = bad.get(i++);
        for (Packet p : List.of(ihl3, ihl0, ihl15)) {
            assertSame(Packet.class, p.getClass(), "IPv4 header length below 20 or past the frame");
            assertEquals(14, p.header.length);
        }
        TCPPacket longTotal = (TCPPacket) bad.get(i++);
        assertEquals(65535, longTotal.length);
        assertEquals(60 - 54, longTotal.data.length, "cut to the captured bytes");
        Packet shortTotal = bad.get(i++);
        assertSame(TCPPacket.class, shortTotal.getClass());
        assertEquals(14 + 10, shortTotal.header.length, "a total length below the header ends the arrays");
        assertEquals(0, shortTotal.data.length);
        ICMPPacket shortTimestamp = (ICMPPacket) bad.get(i++);
        assertEquals(13, shortTimestamp.type);
        assertEquals(0, shortTimestamp.orig_timestamp, "timestamps past the message are not read");
        assertSame(IPPacket.class, bad.get(i++).getClass(), "TCP data offset past the capture");
        assertSame(IPPacket.class, bad.get(i++).getClass(), "TCP data offset below 5");
        assertSame(Packet.class, bad.get(i++).getClass(), "ARP addresses past the frame");
        IPPacket longHop = (IPPacket) bad.get(i++);
        assertNull(longHop.options, "hop-by-hop header past the capture");
        IPPacket zeroPayload = (IPPacket) bad.get(i++);
        assertSame(UDPPacket.class, zeroPayload.getClass());
        assertEquals(14 + 40, zeroPayload.header.length, "payload length 0 ends the arrays at the fixed header");
        IPPacket shortAh = (IPPacket) bad.get(i++);
        assertNull(shortAh.options, "authentication header shorter than its fixed part");
        ICMPPacket quotedLong = (ICMPPacket) bad.get(i++);
        assertEquals(8, quotedLong.ippacket.option.length, "quoted options cut at the message end");
        UDPPacket shortRouting = (UDPPacket) bad.get(i++);
        assertEquals(0, shortRouting.options.get(0).addrs.length);
        UDPPacket max = (UDPPacket) bad.get(i++);
        assertEquals(65535, max.caplen);
        assertEquals(42, max.header.length);
        assertEquals(65535 - 42, max.data.length);
        UDPPacket maxIp = (UDPPacket) bad.get(i++);
        assertEquals(65535 + 14, maxIp.caplen);
        assertEquals(65535, maxIp.length);
        assertEquals(65535 - 28, maxIp.data.length);
    }
}
