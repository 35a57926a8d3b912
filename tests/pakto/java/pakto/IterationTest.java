package pakto;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Iterator;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import pakto.packet.Packet;

/** Packets and batches as Iterable and Stream: end of file, errors, breakLoop, timeouts, closing. */
class IterationTest {
    static final String ROWS = Captures.path("rows.pcap");

    static List<String> byLoop(String file) throws IOException {
        List<String> lines = new ArrayList<>();
        try (PaktoCaptor c = PaktoCaptor.openFile(file)) {
            assertEquals(0, c.loopPacket(-1, p -> lines.add(p.toString())));
        }
        return lines;
    }

    @Test
    void theIterationsDeliverWhatTheLoopDelivers() throws Exception {
        List<String> expected = byLoop(ROWS);
        assertEquals(25, expected.size());
        try (PaktoCaptor c = PaktoCaptor.openFile(ROWS)) {
            List<String> got = new ArrayList<>();
            for (Packet p : c.packets()) got.add(p.toString());
            assertEquals(expected, got);
            assertFalse(c.packets().iterator().hasNext(), "the end of the file ends every later iteration");
        }
        try (PaktoCaptor c = PaktoCaptor.openFile(ROWS)) {
            List<String> got = new ArrayList<>();
            for (FrameBatch b : c.batches(new FrameBatch(4, 1 << 16))) {
                assertTrue(b.size() >= 1 && b.size() <= 4);
                for (int i = 0; i < b.size(); i++) got.add(b.toPacket(i).toString());
            }
            assertEquals(expected, got);
        }
        try (PaktoCaptor c = PaktoCaptor.openFile(ROWS)) {
            assertEquals(25, c.batchStream(new FrameBatch(7, 1 << 16)).mapToInt(FrameBatch::size).sum());
        }
    }

    @Test
    void aStreamTakesNoMoreThanItHandsOutAndClosesNothing() throws Exception {
        List<String> expected = byLoop(ROWS);
        try (PaktoCaptor c = PaktoCaptor.openFile(ROWS)) {
            try (Stream<Packet> s = c.packetStream()) {
                assertEquals(expected.subList(0, 3), s.limit(3).map(Packet::toString).toList());
            }
            // The captor is still open and goes on with the fourth frame.
            assertEquals(expected.get(3), c.getPacket().toString());
            Iterator<Packet> it = c.packets().iterator();
            assertEquals(expected.get(4), it.next().toString());
            assertEquals(expected.get(5), c.getPacket().toString(), "hasNext read nothing ahead");
        }
    }

    @Test
    void breakLoopEndsTheIterationAndTheNextOneGoesOn() throws Exception {
        List<String> expected = byLoop(ROWS);
        try (PaktoCaptor c = PaktoCaptor.openFile(ROWS)) {
            Iterator<Packet> it = c.packets().iterator();
            assertEquals(expected.get(0), it.next().toString());
            c.breakLoop();
            assertFalse(it.hasNext());
            assertEquals(expected.get(1), c.packets().iterator().next().toString());
            c.breakLoop();
            assertEquals(0, c.batchStream(new FrameBatch(4, 1 << 16)).count());
            assertEquals(expected.size() - 2, c.batchStream(new FrameBatch(4, 1 << 16)).mapToInt(FrameBatch::size).sum());
        }
    }

    @Test
    void aReadErrorIsAnIOExceptionWithTheLibrarysText() throws Exception {
        // A copy of rows.pcap cut inside its third record.
        byte[] whole = Files.readAllBytes(Path.of(ROWS));
        Path cut = Files.createTempFile("pakto-cut", ".pcap");
        try {
            Files.write(cut, java.util.Arrays.copyOf(whole, 24 + 16 + 80 + 16 + 54 + 16 + 10));
            for (int way = 0; way < 2; way++) {
                try (PaktoCaptor c = PaktoCaptor.openFile(cut.toString())) {
                    Iterator<?> it = way == 0 ? c.packets().iterator() : c.batches(new FrameBatch(1, 4096)).iterator();
                    it.next();
                    it.next();
                    UncheckedIOException e = assertThrows(UncheckedIOException.class, it::hasNext);
                    assertInstanceOf(IOException.class, e.getCause());
                    assertTrue(e.getCause().getMessage().contains("truncated"), e.getCause().getMessage());
                    assertEquals(c.getErrorMessage(), e.getCause().getMessage());
                }
            }
        } finally {
            Files.delete(cut);
        }
    }

    @Test
    void closingTheCaptorEndsAnIterationWithIllegalState() throws Exception {
        PaktoCaptor c = PaktoCaptor.openFile(ROWS);
        Iterator<Packet> it = c.packets().iterator();
        it.next();
        c.close();
        assertEquals("PaktoCaptor is closed.", assertThrows(IllegalStateException.class, it::hasNext).getMessage());
        assertThrows(IllegalStateException.class, c::packetStream);
        assertThrows(IllegalStateException.class, () -> c.batchStream(new FrameBatch(1, 100)));
    }

    @Test
    void aLiveIterationWaitsThroughTimeoutsUntilBreakLoop() throws Exception {
        assumeTrue("root".equals(System.getProperty("user.name")), "needs root: live capture on lo");
        try (PaktoCaptor c = PaktoCaptor.openDevice("lo", 65535, false, 20)) {
            // A filter no frame passes: every read ends at the timeout.
            c.setFilter("udp port 1 and udp port 2", true);
            for (int way = 0; way < 2; way++) {
                boolean packets = way == 0;
                CompletableFuture<Long> count = CompletableFuture.supplyAsync(() -> packets
                        ? c.packetStream().count() : c.batchStream(new FrameBatch(4, 4096)).count());
                Thread.sleep(300);
                assertFalse(count.isDone(), "still waiting after many read timeouts");
                c.breakLoop();
                assertEquals(0L, count.get(5, TimeUnit.SECONDS));
            }
            // In non-blocking mode an iteration ends when no frame is at hand.
            assertEquals(0, c.setNonBlockingMode(true));
            assertEquals(0, c.packetStream().count());
            assertEquals(0, c.batchStream(new FrameBatch(4, 4096)).count());
        }
    }
}
