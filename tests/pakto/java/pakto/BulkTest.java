package pakto;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.reflect.Field;
import java.lang.reflect.Modifier;
import java.nio.ByteBuffer;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.Test;
import pakto.packet.EthernetPacket;
import pakto.packet.IPPacket;
import pakto.packet.Packet;
import pakto.packet.TCPPacket;
import pakto.packet.UDPPacket;

/** The bulk path from capture files: batches, views and their typed objects. */
class BulkTest {
    static final String[] TYPED_CAPTURES = {"rows.pcap", "bad.pcap", "tokenring.pcap", "rawip.pcap", "unknown.pcap",
        "empty.pcap", "vlan.pcap", "sll.pcap", "sll2.pcap", "null.pcap"};

    /** Every frame of a file through nextBatch, as typed objects, with a check of each view against its object. */
    static List<Packet> readBatches(String path, int frames, int dataBytes, String filter) throws Exception {
        List<Packet> got = new ArrayList<>();
        try (PaktoCaptor c = PaktoCaptor.openFile(path)) {
            if (filter != null) c.setFilter(filter, true);
            FrameBatch batch = new FrameBatch(frames, dataBytes);
            int n;
            while ((n = c.nextBatch(batch)) > 0) {
                assertEquals(n, batch.size());
                for (int i = 0; i < n; i++) {
                    Packet p = batch.toPacket(i);
                    agrees(batch.get(i), p);
                    got.add(p);
                }
            }
            assertEquals(PaktoCaptor.BATCH_EOF, n, c.getErrorMessage());
            assertEquals(0, batch.size());
            assertEquals(PaktoCaptor.BATCH_EOF, c.nextBatch(batch), "the end of a file stays");
        }
        return got;
    }

    /** The view's fields equal the typed object's wherever the typed rules decode the frame. */
    static void agrees(FrameView v, Packet p) {
        assertEquals(p.sec, v.seconds());
        assertEquals(p.usec, v.micros());
        if (v.truncated()) {
            assertEquals(v.storedLength(), p.caplen);
            return;
        }
        assertEquals(p.caplen, v.caplen());
        assertEquals(p.len, v.wireLength());
        if (p.datalink instanceof EthernetPacket && v.vlanCount() == 0) {
            EthernetPacket e = (EthernetPacket) p.datalink;
            assertEquals(mac(e.src_mac), v.macSource());
            assertEquals(mac(e.dst_mac), v.macDestination());
        }
        int link = v.link();
        boolean typedLink = link == FrameBatch.LINK_ETHERNET || link == FrameBatch.LINK_IEEE802
                || link == FrameBatch.LINK_UNKNOWN || (link == FrameBatch.LINK_RAW && v.network() != FrameBatch.NETWORK_IPV6);
        boolean sameRules = typedLink && v.vlanCount() == 0 && v.protocol() != 58;
        if (!sameRules) return;
        ByteBuffer payload = v.payload();
        byte[] data = new byte[payload.remaining()];
        payload.get(data);
        assertArrayEquals(p.data, data, "payload");
        assertEquals(p.header.length, v.payloadOffset());
        if (p instanceof IPPacket) {
            IPPacket ip = (IPPacket) p;
            if (ip.version == 4) {
                assertEquals(FrameBatch.NETWORK_IPV4, v.network());
                assertEquals(ByteBuffer.wrap(ip.src_ip).getInt(), v.ipv4Source());
                assertEquals(ByteBuffer.wrap(ip.dst_ip).getInt(), v.ipv4Destination());
            } else {
                assertEquals(FrameBatch.NETWORK_IPV6, v.network());
                ByteBuffer src = ByteBuffer.wrap(ip.src_ip), dst = ByteBuffer.wrap(ip.dst_ip);
                assertEquals(src.getLong(0), v.ipv6SourceHigh());
                assertEquals(src.getLong(8), v.ipv6SourceLow());
                assertEquals(dst.getLong(0), v.ipv6DestinationHigh());
                assertEquals(dst.getLong(8), v.ipv6DestinationLow());
            }
        } else {
            assertTrue(v.network() != FrameBatch.NETWORK_IPV4 && v.network() != FrameBatch.NETWORK_IPV6);
        }
        if (p instanceof TCPPacket) {
            TCPPacket t = (TCPPacket) p;
            assertEquals(t.src_port, v.sourcePort());
            assertEquals(t.dst_port, v.destinationPort());
            assertEquals(t.sequence, v.tcpSequence());
            assertEquals(t.ack_num, v.tcpAcknowledgement());
            assertEquals(t.window, v.tcpWindow());
            assertEquals(t.syn, (v.tcpFlags() & 2) != 0);
        } else if (p instanceof UDPPacket) {
            assertEquals(((UDPPacket) p).src_port, v.sourcePort());
            assertEquals(((UDPPacket) p).dst_port, v.destinationPort());
        } else {
            assertEquals(-1, v.sourcePort());
        }
    }

    static long mac(byte[] b) {
        long m = 0;
        for (byte x : b) m = m << 8 | (x & 0xFF);
        return m;
    }

    /** Field-by-field equality of two object trees of the packet classes. */
    static void sameFields(Object a, Object b, String where) throws Exception {
        if (a == null || b == null) {
            assertEquals(a, b, where);
            return;
        }
        assertEquals(a.getClass(), b.getClass(), where);
        if (a instanceof byte[]) {
            assertArrayEquals((byte[]) a, (byte[]) b, where);
            return;
        }
        if (a instanceof byte[][]) {
            assertTrue(Arrays.deepEquals((byte[][]) a, (byte[][]) b), where);
            return;
        }
        if (a instanceof List) {
            List<?> x = (List<?>) a, y = (List<?>) b;
            assertEquals(x.size(), y.size(), where);
            for (int i = 0; i < x.size(); i++) sameFields(x.get(i), y.get(i), where + "[" + i + "]");
            return;
        }
        if (!a.getClass().getName().startsWith("pakto.")) {
            assertEquals(a, b, where);
            return;
        }
        for (Class<?> c = a.getClass(); c != Object.class; c = c.getSuperclass()) {
            for (Field f : c.getDeclaredFields()) {
                if (Modifier.isStatic(f.getModifiers())) continue;
                f.setAccessible(true);
                sameFields(f.get(a), f.get(b), where + "." + f.getName());
            }
        }
    }

    @Test
    void batchesGiveTheTypedObjectsOfLoopPacketOnEveryCapture() throws Exception {
        for (String name : TYPED_CAPTURES) {
            List<Packet> expected = Captures.read(name);
            // A small batch straddles the end of the file; a tiny data area
            // makes frames wait for the next batch.
            for (int[] size : new int[][] {{7, 1 << 20}, {256, 4000}, {1, 70000}}) {
                List<Packet> got = readBatches(Captures.path(name), size[0], size[1], null);
                if (size[1] == 4000) continue;  // the 65535-byte frames of bad.pcap are cut there
                assertEquals(expected.size(), got.size(), name);
                for (int i = 0; i < got.size(); i++) sameFields(expected.get(i), got.get(i), name + " frame " + i);
            }
        }
    }

    @Test
    void aFrameLargerThanTheDataAreaIsCutAndFlagged() throws Exception {
        try (PaktoCaptor c = PaktoCaptor.openFile(Captures.path("bad.pcap"))) {
            FrameBatch batch = new FrameBatch(64, 1000);
            int truncated = 0, n;
            while ((n = c.nextBatch(batch)) > 0) {
                for (int i = 0; i < n; i++) {
                    FrameView v = batch.get(i);
                    assertTrue(v.storedLength() <= 1000);
                    assertTrue(v.payloadOffset() + v.payloadLength() <= v.storedLength());
                    if (v.caplen() > 1000) {
                        truncated++;
                        assertTrue(v.truncated());
                        assertEquals(1000, v.storedLength());
                        assertEquals(1, n, "a frame longer than the area is alone in its batch");
                        assertEquals(1000, batch.toPacket(i).caplen);
                    } else {
                        assertFalse(v.truncated());
                    }
                }
            }
            assertEquals(2, truncated);
        }
    }

    @Test
    void filtersAndCountsLimitTheFrames() throws Exception {
        String rows = Captures.path("rows.pcap");
        List<Packet> udp = readBatches(rows, 3, 1 << 16, "udp");
        assertTrue(udp.size() >= 2);
        for (Packet p : udp) assertTrue(p instanceof IPPacket && ((IPPacket) p).upperProtocol() == 17);
        try (PaktoCaptor c = PaktoCaptor.openFile(rows)) {
            FrameBatch batch = new FrameBatch(4, 1 << 16);
            List<Integer> sizes = new ArrayList<>();
            assertEquals(0, c.loopBatch(10, batch, b -> sizes.add(b.size())));
            assertEquals(List.of(4, 4, 2), sizes);
            assertEquals(3, c.nextBatch(batch, 3), "a limit below the capacity");
            assertEquals(0, c.loopBatch(-1, batch, b -> sizes.add(b.size())), "the rest, to the end of the file");
            assertEquals(Captures.read("rows.pcap").size(), sizes.stream().mapToInt(Integer::intValue).sum() + 3);
        }
    }

    @Test
    void breakLoopFromAnotherThreadEndsTheBatchLoop() throws Exception {
        try (PaktoCaptor c = PaktoCaptor.openFile(Captures.path("bad.pcap"))) {
            FrameBatch batch = new FrameBatch(2, 1 << 17);
            int[] batches = {0};
            int result = c.loopBatch(-1, batch, b -> {
                if (++batches[0] == 3) {
                    Thread t = new Thread(c::breakLoop);
                    t.start();
                    try {
                        t.join();
                    } catch (InterruptedException e) {
                        throw new IllegalStateException(e);
                    }
                }
            });
            assertEquals(-2, result);
            assertEquals(3, batches[0]);
            assertTrue(c.nextBatch(batch) > 0, "reading goes on after the break");
        }
    }

    /** A capture file cut inside its last record: both paths report libpcap's reason. */
    @Test
    void aTruncatedFileGivesTheLibrarysReasonOnBothPaths() throws Exception {
        byte[] whole = Files.readAllBytes(Path.of(Captures.path("rows.pcap")));
        Path cut = Files.createTempFile("pakto-cut", ".pcap");
        try {
            Files.write(cut, Arrays.copyOf(whole, whole.length - 10));
            String reason;
            try (PaktoCaptor c = PaktoCaptor.openFile(cut.toString())) {
                assertEquals(-1, c.loopPacket(-1, p -> {}));
                reason = c.getErrorMessage();
                assertTrue(reason.contains("truncated"), reason);
            }
            try (PaktoCaptor c = PaktoCaptor.openFile(cut.toString())) {
                assertEquals("", c.getErrorMessage(), "a new session starts without the last one's error");
                FrameBatch batch = new FrameBatch(1000, 1 << 20);
                int frames = c.nextBatch(batch);
                assertEquals(Captures.read("rows.pcap").size() - 1, frames, "the whole records come first");
                assertEquals(-1, c.nextBatch(batch));
                assertEquals(reason, c.getErrorMessage());
            }
        } finally {
            Files.delete(cut);
        }
    }

    @Test
    void wideLinksAreClassifiedByTheView() throws Exception {
        String[] captures = {"vlan.pcap", "sll.pcap", "sll2.pcap", "null.pcap"};
        int[] links = {FrameBatch.LINK_ETHERNET, FrameBatch.LINK_LINUX_SLL, FrameBatch.LINK_LINUX_SLL2, FrameBatch.LINK_NULL};
        for (int k = 0; k < captures.length; k++) {
            try (PaktoCaptor c = PaktoCaptor.openFile(Captures.path(captures[k]))) {
                FrameBatch batch = new FrameBatch(16, 1 << 16);
                int n = c.nextBatch(batch);
                assertTrue(n >= 3, captures[k]);
                for (int i = 0; i < n; i++) {
                    FrameView v = batch.get(i);
                    String where = captures[k] + " frame " + i;
                    assertEquals(links[k], v.link(), where);
                    Packet inner = batch.toInnerPacket(i);
                    switch (v.network() == FrameBatch.NETWORK_IPV4 ? 0 : v.network() == FrameBatch.NETWORK_IPV6 ? 1 : 2) {
                        case 0:
                            assertEquals(17, v.protocol(), where);
                            assertEquals(1000, v.sourcePort(), where);
                            assertEquals(2000, v.destinationPort(), where);
                            assertEquals(0x0A000001, v.ipv4Source(), where);
                            assertEquals(6, v.payloadLength(), where);
                            assertEquals(2000, ((UDPPacket) inner).dst_port, where);
                            break;
                        case 1:
                            assertEquals(0x20010db800000000L, v.ipv6SourceHigh(), where);
                            if (v.protocol() == 58) {
                                assertEquals(128, v.icmpType(), where);
                                assertEquals(0, v.icmpCode(), where);
                                assertEquals(4, v.payloadLength(), where);
                            } else {
                                assertEquals(6, v.protocol(), where);
                                assertEquals(80, v.destinationPort(), where);
                                assertEquals(80, ((TCPPacket) inner).dst_port, where);
                            }
                            break;
                        default:
                            assertEquals(FrameBatch.NETWORK_ARP, v.network(), where);
                            assertEquals(1, v.arpOperation(), where);
                    }
                    if (k == 0) {
                        int tags = v.vlanCount();
                        assertTrue(tags == 1 || tags == 2, where);
                        assertEquals(tags == 1 ? 0x8100 : 0x88A8, v.vlanTpid(0), where);
                        assertEquals(tags == 1 ? 100 : 300, v.vlanTci(0) & 0xFFF, where);
                        if (tags == 1) assertEquals(5, v.vlanTci(0) >> 13, where);
                        if (tags == 2) assertEquals(200, v.vlanTci(1) & 0xFFF, where);
                        assertEquals(-1, v.vlanTci(tags), where);
                        assertEquals(14 + 4 * tags, v.networkOffset(), where);
                    }
                }
            }
        }
    }

    @Test
    void closedCaptorsAndBadArgumentsAreRefusedClearly() throws Exception {
        FrameBatch batch = new FrameBatch(4, 4000);
        PaktoCaptor c = PaktoCaptor.openFile(Captures.path("rows.pcap"));
        c.close();
        assertThrows(IllegalStateException.class, () -> c.nextBatch(batch));
        for (int id : new int[] {-1, 255}) {
            PaktoCaptor bad = new PaktoCaptor(id);
            assertThrows(IllegalStateException.class, () -> bad.nativeNextBatch(batch.buffer, batch.slots, 4));
        }
        try (PaktoCaptor open = PaktoCaptor.openFile(Captures.path("rows.pcap"))) {
            assertThrows(IllegalArgumentException.class, () -> open.nativeNextBatch(ByteBuffer.allocate(1000), 4, 4));
            assertThrows(IllegalArgumentException.class, () -> open.nativeNextBatch(batch.buffer, 1000, 4));
            assertThrows(IndexOutOfBoundsException.class, () -> batch.get(0));
            assertEquals(4, open.nextBatch(batch));
            assertThrows(IndexOutOfBoundsException.class, () -> batch.toPacket(4));
        }
        assertThrows(IllegalArgumentException.class, () -> new FrameBatch(0, 100));
    }
}
