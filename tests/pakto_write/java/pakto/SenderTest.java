package pakto;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static pakto.SendSupport.*;

import java.io.IOException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.function.Supplier;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import pakto.packet.ARPPacket;
import pakto.packet.EthernetPacket;
import pakto.packet.ICMPPacket;
import pakto.packet.IPPacket;
import pakto.packet.Packet;
import pakto.packet.TCPPacket;
import pakto.packet.UDPPacket;

/**
 * Sending on lo, as root in a network namespace of the test's own: frames
 * captured back by a second captor, raw-socket packets to 127.0.0.1 and ::1,
 * and what is (not) sent when a packet cannot be assembled.
 */
class SenderTest {
    @BeforeAll
    static void expected() throws IOException {
        EncoderTest.readExpected();
    }

    @Test
    void framesComeBackByteForByteThroughACaptor() throws Exception {
        Map<String, Supplier<Packet>> cases = EncoderTest.cases();
        try (PaktoCaptor captor = PaktoCaptor.openDevice(loopback(), 65535, false, 100);
                PaktoSender sender = PaktoSender.openDevice(loopback())) {
            captor.setFilter("ether src 02:00:00:00:00:01", true);
            for (Map.Entry<String, Supplier<Packet>> c : cases.entrySet()) {
                if (c.getKey().contains("no_link")) continue; // no source MAC to filter on
                sender.sendPacket(c.getValue().get());
                Packet p = next(captor);
                byte[] want = hex(EncoderTest.expected.get(c.getKey()));
                assertEquals(want.length, p.caplen, c.getKey());
                // The captor's header and data stop where the IP, ARP or
                // plain payload ends; the rest is Ethernet fill.
                byte[] got = bytesOf(p);
                assertEquals(hex(Arrays.copyOf(want, got.length)), hex(got), c.getKey());
                assertTrue(p.datalink instanceof EthernetPacket, c.getKey());
            }
        }
    }

    static Packet next(PaktoCaptor captor) {
        for (int tries = 0; tries < 50; tries++) {
            Packet p = captor.getPacket();
            if (p != null) return p;
        }
        throw new AssertionError("nothing captured");
    }

    /** A UDP datagram from ::1 port 9 to ::1. */
    static UDPPacket udp6To(int port, byte[] data) {
        UDPPacket u = ipv6(new UDPPacket());
        u.src_port = 9;
        u.dst_port = port;
        u.data = data;
        return u;
    }

    static UDPPacket udpTo(byte[] dst, int port, byte[] data) {
        UDPPacket u = ipv4(new UDPPacket());
        u.dst_ip = dst;
        u.src_ip = hex("7f000001");
        u.src_port = 4242;
        u.dst_port = port;
        u.data = data;
        return u;
    }

    @Test
    void rawSocketSendsIPv4ToTheHeadersDestination() throws Exception {
        Grab grab = new Grab("lo", 3, "udp port 47000 or ip proto 89 or tcp port 47001");
        try (PaktoSender raw = PaktoSender.openRawSocket()) {
            UDPPacket u = udpTo(hex("7f000001"), 47000, "payload".getBytes());
            u.hop_limit = 33;
            u.ident = 0x4321;
            u.priority = 1;
            u.r_flag = true;
            u.dont_frag = true;
            raw.sendPacket(u);
            IPPacket p = ipv4(new IPPacket());
            p.dst_ip = hex("7f000001");
            p.protocol = 89;
            p.data = counting(100, 3);
            raw.sendPacket(p);
            TCPPacket big = ipv4(new TCPPacket());
            big.dst_ip = hex("7f000001");
            big.src_port = 1;
            big.dst_port = 47001;
            big.rst = true;
            big.data = counting(2000, 1);
            raw.sendPacket(big);
        }
        List<PcapRecord> frames = grab.frames();
        byte[] udp = frames.get(0).bytes();
        // lo puts a zero Ethernet header in front of the IP packet.
        assertEquals("000000000000000000000000" + "0800" + "4524002343214000" + "2111", hex(udp).substring(0, 48));
        assertEquals("7f0000017f000001" + "1092b798000f", hex(udp).substring(52, 80));
        assertEquals("payload", new String(udp, 42, 7));
        // 20 + 100 bytes sent unpadded.
        assertEquals(14 + 120, frames.get(1).caplen());
        assertEquals("0078", hex(frames.get(1).bytes()).substring(32, 36));
        assertEquals(89, frames.get(1).bytes()[23]);
        // The TCP data is cut to 1560 bytes: a 1600-byte IP packet.
        assertEquals(14 + 1600, frames.get(2).caplen());
        assertArrayEquals(counting(1560, 1), Arrays.copyOfRange(frames.get(2).bytes(), 54, 14 + 1600));
    }

    @Test
    void rawSocketSendsIPv6ThroughAnIPv6Socket() throws Exception {
        Grab grab = new Grab("lo", 1, "ip6 and udp port 47002");
        try (PaktoSender raw = PaktoSender.openRawSocket()) {
            UDPPacket u = udp6To(47002, "six".getBytes());
            u.flow_label = 0x12345;
            u.hop_limit = 7;
            raw.sendPacket(u);
        }
        byte[] f = grab.frames().get(0).bytes();
        assertEquals("86dd" + "60012345" + "000b" + "11" + "07", hex(f).substring(24, 44));
        assertEquals("0009b79a000b", hex(f).substring(108, 120));
        assertEquals("six", new String(f, 62, 3));
    }

    /** A frame that comes after the refused ones, to see that nothing went before it. */
    static Packet marker() {
        Packet p = new Packet();
        p.datalink = ether(0x88B5);
        p.data = "marker".getBytes();
        return p;
    }

    /** A packet that cannot be assembled, and the first exception it raises. */
    record Unbuildable(String name, Supplier<Packet> packet, Class<? extends Throwable> thrown, String message) {}

    static List<Unbuildable> unbuildable() {
        return List.of(
                new Unbuildable("fresh Ethernet header on a fresh UDP packet", () -> {
                    UDPPacket u = new UDPPacket();
                    u.datalink = new EthernetPacket();
                    return u;
                }, NullPointerException.class, "dst_mac"),
                new Unbuildable("short destination MAC", () -> {
                    Packet p = marker();
                    ((EthernetPacket) p.datalink).dst_mac = new byte[2];
                    return p;
                }, ArrayIndexOutOfBoundsException.class, null),
                new Unbuildable("no source MAC, no IP addresses", () -> {
                    UDPPacket u = ipv4(new UDPPacket());
                    ((EthernetPacket) u.datalink).src_mac = null;
                    u.src_ip = u.dst_ip = null;
                    return u;
                }, NullPointerException.class, "src_mac"),
                new Unbuildable("IPv4 packet without addresses", () -> {
                    UDPPacket u = ipv4(new UDPPacket());
                    u.src_ip = u.dst_ip = null;
                    return u;
                }, NullPointerException.class, "source address"),
                new Unbuildable("short IPv4 destination", () -> {
                    TCPPacket t = ipv4(new TCPPacket());
                    t.dst_ip = new byte[3];
                    return t;
                }, ArrayIndexOutOfBoundsException.class, null),
                new Unbuildable("quoted header without addresses", () -> {
                    ICMPPacket icmp = EncoderTest.icmp(11, 0);
                    icmp.ippacket = new IPPacket();
                    icmp.ippacket.version = 4;
                    return icmp;
                }, NullPointerException.class, "source address"),
                new Unbuildable("ARP without sender address", () -> {
                    ARPPacket a = EncoderTest.arp(1, new byte[6]);
                    a.datalink = ether(0x0806);
                    a.sender_hardaddr = null;
                    return a;
                }, NullPointerException.class, "sender_hardaddr"),
                new Unbuildable("address getter that throws", () -> ipv4(new UDPPacket() {
                    @Override
                    public byte[] getSourceAddress() {
                        throw new IllegalStateException("source getter");
                    }
                }), IllegalStateException.class, "source getter"),
                new Unbuildable("redirect gateway getter that throws", () -> {
                    ICMPPacket redirect = ipv4(new ICMPPacket() {
                        @Override
                        public byte[] getRedirectIP() {
                            throw new IllegalStateException("gateway getter");
                        }
                    });
                    redirect.type = 5;
                    redirect.ippacket = EncoderTest.quoted();
                    return redirect;
                }, IllegalStateException.class, "gateway getter"),
                new Unbuildable("frame over the buffer", () -> {
                    UDPPacket v6 = ipv6(new UDPPacket());
                    v6.data = new byte[1572];
                    return v6;
                }, IOException.class, "Frame of 1634 bytes exceeds the 1600-byte frame buffer."));
    }

    @Test
    void aPacketThatCannotBeBuiltThrowsItsFirstExceptionAndNothingIsSent() throws Exception {
        // No filter: a frame sent with zero or missing addresses would be the first one seen.
        Grab grab = new Grab("lo", 1, null);
        try (PaktoSender sender = PaktoSender.openDevice(loopback())) {
            for (Unbuildable u : unbuildable()) {
                Throwable single = assertThrows(u.thrown(), () -> sender.sendPacket(u.packet().get()), u.name());
                Throwable batch = assertThrows(u.thrown(),
                        () -> sender.sendPackets(new Packet[] {u.packet().get(), marker()}), u.name());
                if (u.message() != null) {
                    assertEquals(u.message(), single.getMessage(), u.name());
                    assertEquals(u.message(), batch.getMessage(), u.name());
                }
            }
            sender.sendPacket(marker());
        }
        List<PcapRecord> frames = grab.frames();
        assertEquals("marker", new String(frames.get(0).bytes(), 14, 6));
    }

    @Test
    void theRawSocketStopsAtTheFirstExceptionToo() throws Exception {
        try (PaktoSender raw = PaktoSender.openRawSocket()) {
            // Without a link header the first fault of the fresh packet is its missing address.
            Packet fresh = unbuildable().get(0).packet().get();
            assertEquals("source address", assertThrows(NullPointerException.class, () -> raw.sendPacket(fresh)).getMessage());
            assertEquals("source address", assertThrows(NullPointerException.class,
                    () -> raw.sendPackets(new Packet[] {fresh})).getMessage());
        }
    }

    /** The cases with an Ethernet header, whose frames a filter on the source MAC finds. */
    static List<Supplier<Packet>> linkedCases() {
        List<Supplier<Packet>> linked = new ArrayList<>();
        EncoderTest.cases().forEach((name, c) -> {
            if (!name.contains("no_link")) linked.add(c);
        });
        return linked;
    }

    static Packet marker(int n) {
        Packet p = marker();
        p.data = ("marker" + n).getBytes();
        return p;
    }

    @Test
    void aBatchOfPacketsSendsTheFramesThatSendPacketSends() throws Exception {
        List<Supplier<Packet>> linked = linkedCases();
        // Enough frames for several system calls' worth.
        List<Packet> batch = new ArrayList<>();
        for (int round = 0; round < 8; round++) {
            for (Supplier<Packet> c : linked) batch.add(c.get());
        }
        Grab grab = new Grab("lo", linked.size() + batch.size(), "ether src 02:00:00:00:00:01");
        try (PaktoSender sender = PaktoSender.openDevice(loopback())) {
            for (Supplier<Packet> c : linked) sender.sendPacket(c.get());
            assertEquals(batch.size(), sender.sendPackets(batch));
        }
        List<PcapRecord> frames = grab.frames();
        for (int i = 0; i < batch.size(); i++) {
            assertEquals(hex(frames.get(i % linked.size()).bytes()), hex(frames.get(linked.size() + i).bytes()),
                    "frame " + i + " of the batch");
        }
    }

    @Test
    void aPacketThatCannotBeSentEndsTheBatch() throws Exception {
        Grab grab = new Grab("lo", 4, "ether src 02:00:00:00:00:01");
        PaktoSender sender = PaktoSender.openDevice(loopback());
        TCPPacket shortAddress = ipv4(new TCPPacket());
        shortAddress.dst_ip = new byte[3];
        Packet[] packets = {marker(0), marker(1), shortAddress, marker(2), null, marker(3)};
        // The frames before it go out and their count is returned ...
        assertEquals(2, sender.sendPackets(packets));
        // ... and a call that starts with it throws what sendPacket throws.
        assertThrows(ArrayIndexOutOfBoundsException.class, () -> sender.sendPackets(packets, 2, 4));
        assertEquals(1, sender.sendPackets(packets, 3, 3));
        assertEquals("Packet is null.",
                assertThrows(IOException.class, () -> sender.sendPackets(packets, 4, 2)).getMessage());
        assertEquals(1, sender.sendPackets(packets, 5, 1));
        assertEquals(0, sender.sendPackets(packets, 6, 0));
        assertThrows(IndexOutOfBoundsException.class, () -> sender.sendPackets(packets, 5, 2));
        sender.close();
        assertEquals("PaktoSender is closed.",
                assertThrows(IllegalStateException.class, () -> sender.sendPackets(packets, 0, 1)).getMessage());
        List<PcapRecord> frames = grab.frames();
        for (int i = 0; i < 4; i++) assertEquals("marker" + i, new String(frames.get(i).bytes(), 14, 7));
    }

    @Test
    void theAnyDeviceRefusesABatchAsItRefusesOneFrame() throws Exception {
        try (PaktoSender any = PaktoSender.openDevice("any")) {
            String refusal = assertThrows(IOException.class, () -> any.sendPacket(marker())).getMessage();
            assertTrue(refusal.contains("any"), refusal);
            assertEquals(refusal, assertThrows(IOException.class,
                    () -> any.sendPackets(new Packet[] {marker(0), marker(1)})).getMessage());
        }
    }

    @Test
    void theRawSocketSendsABatchOfIPv4AndIPv6Packets() throws Exception {
        Grab grab = new Grab("lo", 4, "udp port 47010");
        try (PaktoSender raw = PaktoSender.openRawSocket()) {
            Packet[] packets = {udpTo(hex("7f000001"), 47010, "a".getBytes()), udp6To(47010, "b".getBytes()),
                udpTo(hex("7f000001"), 47010, "c".getBytes()), EncoderTest.arp(1, new byte[6]),
                udpTo(hex("7f000001"), 47010, "d".getBytes())};
            assertEquals(3, raw.sendPackets(packets));
            assertEquals("seinding non-IP packet is not supported",
                    assertThrows(IOException.class, () -> raw.sendPackets(packets, 3, 2)).getMessage());
            assertEquals(1, raw.sendPackets(packets, 4, 1));
        }
        List<PcapRecord> frames = grab.frames();
        assertEquals("abcd", frames.stream().map(f -> new String(f.bytes(), f.caplen() - 1, 1))
                .reduce("", String::concat));
        assertEquals("86dd", hex(frames.get(1).bytes()).substring(24, 28));
    }

    @Test
    void theFramesOfABatchGoOutAsTheyWereCaptured() throws Exception {
        List<Supplier<Packet>> linked = linkedCases();
        Packet[] packets = linked.stream().map(Supplier::get).toArray(Packet[]::new);
        Grab first = new Grab("lo", packets.length, "ether src 02:00:00:00:00:01");
        try (PaktoSender sender = PaktoSender.openDevice(loopback())) {
            assertEquals(packets.length, sender.sendPackets(packets));
        }
        List<PcapRecord> sent = first.frames();
        Grab again = new Grab("lo", packets.length, "ether src 02:00:00:00:00:01");
        try (PaktoCaptor file = PaktoCaptor.openFile(first.file.toString());
                PaktoSender sender = PaktoSender.openDevice(loopback())) {
            FrameBatch batch = new FrameBatch(64, 1 << 16);
            assertEquals(packets.length, file.nextBatch(batch));
            assertEquals(packets.length - 3, sender.sendBatch(batch, 3, packets.length - 3));
            assertEquals(3, sender.sendBatch(batch, 0, 3));
            assertThrows(IndexOutOfBoundsException.class, () -> sender.sendBatch(batch, 1, packets.length));
        }
        List<PcapRecord> resent = again.frames();
        for (int i = 0; i < packets.length; i++) {
            PcapRecord want = sent.get((i + 3) % packets.length);
            assertEquals(hex(want.bytes()), hex(resent.get(i).bytes()), "frame " + i);
        }
    }

    @Test
    void theRawSocketSendsTheIPPacketsOfABatch() throws Exception {
        // A capture of UDP frames and an ARP request, read into a batch.
        UDPPacket v6 = udp6To(47011, "f".getBytes());
        UDPPacket e = udpTo(hex("7f000001"), 47011, "e".getBytes());
        UDPPacket g = udpTo(hex("7f000001"), 47011, "g".getBytes());
        ARPPacket arp = EncoderTest.arp(1, new byte[6]);
        arp.datalink = ether(0x0806);
        Grab made = new Grab("lo", 4, "ether src 02:00:00:00:00:01");
        try (PaktoSender sender = PaktoSender.openDevice(loopback())) {
            assertEquals(4, sender.sendPackets(new Packet[] {e, v6, g, arp}));
        }
        assertEquals(4, made.frames().size());
        Grab grab = new Grab("lo", 3, "udp port 47011 and ether src 00:00:00:00:00:00");
        try (PaktoCaptor captor = PaktoCaptor.openFile(made.file.toString());
                PaktoSender raw = PaktoSender.openRawSocket()) {
            FrameBatch batch = new FrameBatch(8, 4096);
            assertEquals(4, captor.nextBatch(batch));
            assertEquals(3, raw.sendBatch(batch));
            assertEquals("seinding non-IP packet is not supported",
                    assertThrows(IOException.class, () -> raw.sendBatch(batch, 3, 1)).getMessage());
        }
        List<PcapRecord> got = grab.frames();
        assertEquals("efg", got.stream().map(f -> new String(f.bytes(), f.caplen() - 1, 1))
                .reduce("", String::concat));
    }
}
