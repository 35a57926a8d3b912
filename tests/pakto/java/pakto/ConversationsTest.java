package pakto;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.lang.management.ManagementFactory;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** The Java side of the conversation engine: dispatch, allocation, overflow of the event buffer, failures. */
class ConversationsTest {
    @TempDir
    Path dir;

    /** Ethernet, IPv4 (10.0.0.src to 10.0.0.dst) and TCP with the given fields; checksums left 0. */
    static byte[] tcp(int src, int dst, int sport, int dport, int flags, long seq, byte[] data) {
        ByteBuffer b = ByteBuffer.allocate(14 + 20 + 20 + data.length);
        b.put(new byte[] {2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1, 8, 0});
        b.put((byte) 0x45).put((byte) 0).putShort((short) (40 + data.length)).putInt(0).put((byte) 64).put((byte) 6)
                .putShort((short) 0).put(new byte[] {10, 0, 0, (byte) src}).put(new byte[] {10, 0, 0, (byte) dst});
        b.putShort((short) sport).putShort((short) dport).putInt((int) seq).putInt(0).put((byte) 0x50).put((byte) flags)
                .putShort((short) 65535).putInt(0);
        return b.put(data).array();
    }

    static Path pcap(Path file, List<byte[]> frames) throws IOException {
        ByteBuffer b = ByteBuffer.allocate(24 + frames.stream().mapToInt(f -> 16 + f.length).sum()).order(ByteOrder.LITTLE_ENDIAN);
        b.putInt(0xa1b2c3d4).putShort((short) 2).putShort((short) 4).putInt(0).putInt(0).putInt(262144).putInt(1);
        for (int i = 0; i < frames.size(); i++) {
            b.putInt(1700000000).putInt(i).putInt(frames.get(i).length).putInt(frames.get(i).length).put(frames.get(i));
        }
        Files.write(file, b.array());
        return file;
    }

    static byte[] pattern(int n, int seed) {
        byte[] b = new byte[n];
        for (int i = 0; i < n; i++) b[i] = (byte) (i * 31 + seed);
        return b;
    }

    /** Collects the bytes of stream 0, direction A to B. */
    static class Collect implements ConversationListener {
        final ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        final List<EndReason> ends = new ArrayList<>();
        long gaps;

        @Override
        public void streamData(TcpStream stream, int direction, ByteBuffer data) {
            if (direction == TcpStream.A_TO_B) {
                byte[] copy = new byte[data.remaining()];
                data.get(copy);
                bytes.write(copy, 0, copy.length);
            }
        }

        @Override
        public void streamGap(TcpStream stream, int direction, long n) {
            gaps += n;
        }

        @Override
        public void streamEnded(TcpStream stream, EndReason reason) {
            ends.add(reason);
        }
    }

    static void feedAll(Conversations engine, Path file) throws IOException {
        try (PaktoCaptor captor = PaktoCaptor.openFile(file.toString())) {
            assertEquals(0, engine.run(captor));
        }
    }

    @Test
    void segmentsAllocateNothing() throws IOException {
        List<byte[]> frames = new ArrayList<>();
        for (int c = 0; c < 20; c++) {
            frames.add(tcp(1, 2, 1000 + c, 80, 0x02, 0, new byte[0]));
            for (int k = 0; k < 500; k++) frames.add(tcp(1, 2, 1000 + c, 80, 0x18, 1 + 100L * k, pattern(100, k)));
        }
        Path file = pcap(dir.resolve("many.pcap"), frames);
        long[] seen = {0};
        ConversationListener reading = new ConversationListener() {
            @Override
            public void streamData(TcpStream stream, int direction, ByteBuffer data) {
                seen[0] += data.remaining() + data.get(data.position());
            }
        };
        com.sun.management.ThreadMXBean threads = (com.sun.management.ThreadMXBean) ManagementFactory.getThreadMXBean();
        long self = Thread.currentThread().getId();
        FrameBatch batch = new FrameBatch(1024, 1 << 20);
        try (Conversations engine = new Conversations(reading)) {
            for (int pass = 0; pass < 2; pass++) {
                try (PaktoCaptor captor = PaktoCaptor.openFile(file.toString())) {
                    long before = threads.getThreadAllocatedBytes(self);
                    int n;
                    while ((n = captor.nextBatch(batch)) > 0) engine.feed(batch);
                    long allocated = threads.getThreadAllocatedBytes(self) - before;
                    assertEquals(PaktoCaptor.BATCH_EOF, n);
                    // 10,000 segments; the streams and their objects are from the first pass.
                    if (pass == 1) assertTrue(allocated < 16384, "allocated " + allocated + " bytes");
                }
            }
            // The second pass is the same connections again: every byte is a duplicate.
            assertEquals(20 * 500 * 100, engine.statistics().streamBytes());
            assertEquals(20 * 500 * 100, engine.statistics().duplicateBytes());
        }
    }

    @Test
    void bytesHeldBeyondTheEventBufferAllArrive() throws IOException {
        // 3 MB out of order, then the first segment fills the hole: one frame
        // releases more than the event buffer holds.
        byte[] all = pattern(3 << 20, 7);
        List<byte[]> frames = new ArrayList<>();
        frames.add(tcp(1, 2, 1000, 80, 0x02, 99, new byte[0]));
        for (int at = all.length - 1000; at > 0; at -= 1000) {
            frames.add(tcp(1, 2, 1000, 80, 0x18, 100 + at, java.util.Arrays.copyOfRange(all, at, Math.min(all.length, at + 1000))));
        }
        frames.add(tcp(1, 2, 1000, 80, 0x18, 100, java.util.Arrays.copyOfRange(all, 0, 1000)));
        frames.add(tcp(1, 2, 1000, 80, 0x11, 100 + all.length, new byte[0]));
        frames.add(tcp(2, 1, 80, 1000, 0x11, 5000, new byte[0]));
        Collect c = new Collect();
        ConversationSettings s = new ConversationSettings().heldPerStream(8 << 20).eventBuffer(256 << 10);
        try (Conversations engine = new Conversations(c, s)) {
            feedAll(engine, pcap(dir.resolve("held.pcap"), frames));
            assertEquals(0, c.gaps);
            assertTrue(engine.statistics().heldBytesPeak() > all.length);
        }
        assertArrayEquals(all, c.bytes.toByteArray());
        assertEquals(List.of(EndReason.FIN), c.ends);
    }

    @Test
    void aFailingListenerLeavesTheEngineWhole() throws IOException {
        List<byte[]> first = List.of(tcp(1, 2, 1000, 80, 0x02, 0, new byte[0]), tcp(1, 2, 1000, 80, 0x18, 1, pattern(10, 1)));
        List<byte[]> second = List.of(tcp(1, 2, 1000, 80, 0x18, 11, pattern(10, 2)));
        boolean[] fail = {true};
        Collect c = new Collect() {
            @Override
            public void streamData(TcpStream stream, int direction, ByteBuffer data) {
                if (fail[0]) throw new IllegalStateException("listener failed");
                super.streamData(stream, direction, data);
            }
        };
        try (Conversations engine = new Conversations(c)) {
            IllegalStateException e = assertThrows(IllegalStateException.class, () -> feedAll(engine, pcap(dir.resolve("a.pcap"), first)));
            assertEquals("listener failed", e.getMessage());
            fail[0] = false;
            // The stream went on without the lost call; its end and flow come at the end.
            feedAll(engine, pcap(dir.resolve("b.pcap"), second));
            assertArrayEquals(pattern(10, 2), c.bytes.toByteArray());
            assertEquals(List.of(EndReason.CAPTURE), c.ends);
        }
    }

    @Test
    void aClosedEngineRefusesWork() {
        Conversations engine = new Conversations(new Collect());
        engine.close();
        engine.close();
        assertThrows(IllegalStateException.class, () -> engine.feed(new FrameBatch(1, 100)));
        assertThrows(IllegalStateException.class, engine::finish);
    }

    @Test
    void openStreamRefusesMisuseAndNamesAMissingStream() throws IOException {
        Path file = pcap(dir.resolve("one.pcap"), List.of(tcp(1, 2, 1000, 80, 0x02, 100, new byte[0]),
                tcp(1, 2, 1000, 80, 0x18, 101, pattern(10, 1)), tcp(1, 2, 1000, 80, 0x18, 111, pattern(5, 2))));
        try (PaktoCaptor captor = PaktoCaptor.openFile(file.toString())) {
            assertThrows(IllegalArgumentException.class, () -> Conversations.openStream(captor, 0, 2));
            assertThrows(IllegalArgumentException.class, () -> Conversations.openStream(captor, -1, TcpStream.A_TO_B));
            try (InputStream in = Conversations.openStream(captor, 0, TcpStream.A_TO_B)) {
                // A second reader would take the frames this one needs.
                assertThrows(IllegalStateException.class, () -> Conversations.openStream(captor, 0, TcpStream.B_TO_A));
                ByteArrayOutputStream both = new ByteArrayOutputStream();
                both.write(pattern(10, 1));
                both.write(pattern(5, 2));
                assertArrayEquals(both.toByteArray(), in.readAllBytes());
            }
            // Nor after it: the frames it took would be missed.
            assertThrows(IllegalStateException.class, () -> Conversations.openStream(captor, 0, TcpStream.B_TO_A));
        }
        for (long missing : new long[] {1, 40}) {
            try (PaktoCaptor captor = PaktoCaptor.openFile(file.toString());
                 InputStream in = Conversations.openStream(captor, missing, TcpStream.A_TO_B)) {
                IOException e = assertThrows(IOException.class, in::read);
                assertTrue(e.getMessage().contains("no TCP stream " + missing), e.getMessage());
            }
        }
    }

    /** Each data and gap event as "offset+length@micros reason". */
    static List<String> events(Path file, ConversationSettings settings) throws IOException {
        List<String> seen = new ArrayList<>();
        ConversationListener listener = new ConversationListener() {
            @Override
            public void streamData(TcpStream s, int direction, ByteBuffer data) {
                seen.add(s.eventOffset() + "+" + data.remaining() + "@" + s.eventNanos() / 1000);
            }

            @Override
            public void streamGap(TcpStream s, int direction, long bytes, GapReason reason) {
                seen.add(s.eventOffset() + "+" + bytes + "@" + s.eventNanos() / 1000 + " " + reason);
            }

            @Override
            public void streamEnded(TcpStream s, EndReason reason) {
                seen.add("first@" + s.firstNanos() / 1000 + " last@" + s.lastNanos() / 1000 + " " + s.firstSeconds());
            }
        };
        try (Conversations engine = new Conversations(listener, settings)) {
            feedAll(engine, file);
        }
        return seen;
    }

    @Test
    void eventsCarryTheirFrameTimeOffsetAndGapReason() throws IOException {
        // Frame i is stamped 1700000000 s + i us: bytes 10-19 come before 0-9; bytes 30-34 after a hole.
        Path file = pcap(dir.resolve("order.pcap"), List.of(tcp(1, 2, 1000, 80, 0x02, 100, new byte[0]),
                tcp(1, 2, 1000, 80, 0x18, 111, pattern(10, 1)), tcp(1, 2, 1000, 80, 0x18, 101, pattern(10, 2)),
                tcp(1, 2, 1000, 80, 0x18, 131, pattern(5, 3)), tcp(2, 1, 80, 1000, 0x10, 500, new byte[0])));
        String end = "first@0 last@4 1700000000";
        Object[][] cases = {
            {new ConversationSettings(), List.of("0+10@2", "10+10@2", "20+10@4 MISSING", "30+5@4", end)},
            {new ConversationSettings().heldPerStream(0).heldByWindow(false),
                List.of("0+10@1 HOLD_LIMIT", "10+10@1", "20+10@3 HOLD_LIMIT", "30+5@3", end)},
            {new ConversationSettings().placeAhead(true), List.of("10+10@1", "0+10@2", "30+5@3", "20+10@4 MISSING", end)},
        };
        for (Object[] c : cases) assertEquals(c[1], events(file, (ConversationSettings) c[0]));
    }
}
