package pakto;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;
import pakto.packet.DatalinkPacket;
import pakto.packet.EthernetPacket;
import pakto.packet.Packet;
import pakto.packet.UDPPacket;

/** Opening, configuring, reading and closing captures from files; refusals. */
class SessionTest {
    static final String ROWS = Captures.path("rows.pcap");
    static final String FILTER_PREFIX = "Error occurred while compiling or setting filter: ";

    @Test
    void openErrorsBecomeIOExceptions() {
        IOException missing = assertThrows(IOException.class, () -> PaktoCaptor.openFile(Captures.path("none.pcap")));
        assertTrue(missing.getMessage().contains("No such file"), missing.getMessage());
        assertEquals("Please specify file name.",
                assertThrows(IOException.class, () -> PaktoCaptor.openFile(null)).getMessage());
        assertEquals("Please specify device name.",
                assertThrows(IOException.class, () -> PaktoCaptor.openDevice((String) null, 100, false, 10)).getMessage());
    }

    @Test
    void busySlotRefusesASecondOpen() throws Exception {
        try (PaktoCaptor first = PaktoCaptor.openFile(ROWS)) {
            Packet one = first.getPacket();
            PaktoCaptor intruder = new PaktoCaptor(first.ID);
            assertEquals("Another Pakto instance is being used.", intruder.nativeOpenOffline(ROWS));
            assertEquals("Another Pakto instance is being used.", intruder.nativeOpenLive("lo", 100, 0, 10));
            Packet two = first.getPacket();
            assertEquals(80, one.caplen);
            assertEquals(54, two.caplen, "the first capture goes on with its second frame");
        }
    }

    @Test
    void idsOutsideTheTableAreRefused() {
        for (int id : new int[] {-1, 255, Integer.MIN_VALUE, Integer.MAX_VALUE}) {
            PaktoCaptor c = new PaktoCaptor(id);
            assertEquals("Invalid Pakto instance ID.", c.nativeOpenOffline(ROWS));
            assertEquals("Invalid Pakto instance ID.", c.nativeOpenLive("lo", 100, 0, 10));
            assertNull(c.getPacket());
            assertEquals(-1, c.loopPacket(1, p -> {}));
            assertEquals(-1, c.processPacket(1, p -> {}));
            assertEquals(-1, c.setNonBlockingMode(true));
            assertFalse(c.isNonBlockingMode());
            assertThrows(IOException.class, () -> c.setFilter("udp", true));
            c.breakLoop();
            c.nativeClose();
            assertEquals("Invalid Pakto instance ID.", c.getErrorMessage());
        }
    }

    @Test
    void freeSlotIsRefusedWithoutTouchingTheLibrary() throws Exception {
        PaktoCaptor c = PaktoCaptor.openFile(ROWS);
        int id = c.ID;
        c.close();
        // same slot, now free
        PaktoCaptor free = new PaktoCaptor(id);
        assertNull(free.getPacket());
        assertEquals(-1, free.loopPacket(1, p -> {}));
        assertEquals(-1, free.processPacket(1, p -> {}));
        assertEquals(-1, free.setNonBlockingMode(false));
        assertFalse(free.isNonBlockingMode());
        free.breakLoop();
        IOException e = assertThrows(IOException.class, () -> free.setFilter("udp", true));
        assertEquals("No capture is open on this PaktoCaptor.", e.getMessage());
        free.received_packets = 7;
        free.dropped_packets = 7;
        free.updateStat();
        assertEquals(0, free.received_packets);
        assertEquals(0, free.dropped_packets);
        assertEquals("No capture is open on this PaktoCaptor.", free.getErrorMessage());
        free.nativeClose();
    }

    @Test
    void statisticsOfAFileAreZeroAndTheReasonStays() throws Exception {
        PaktoCaptor c = PaktoCaptor.openFile(ROWS);
        c.received_packets = 99;
        c.dropped_packets = 99;
        c.updateStat();
        assertEquals(0, c.received_packets);
        assertEquals(0, c.dropped_packets);
        String reason = c.getErrorMessage();
        assertTrue(reason.contains("savefile"), reason);
        c.close();
        assertEquals(reason, c.getErrorMessage(), "the slot's last error text outlives the close");
    }

    @Test
    void readTimeoutIsFixed() throws Exception {
        try (PaktoCaptor c = PaktoCaptor.openFile(ROWS)) {
            for (int t : new int[] {-1, 0, 1000}) assertFalse(c.setPacketReadTimeout(t));
            assertEquals(-1, c.getPacketReadTimeout());
        }
    }

    @Test
    void filterRestrictsAndABadFilterKeepsTheOldOne() throws Exception {
        try (PaktoCaptor c = PaktoCaptor.openFile(ROWS)) {
            c.setFilter("udp and not ip6", true);
            IOException e = assertThrows(IOException.class, () -> c.setFilter("udp and (", false));
            assertTrue(e.getMessage().startsWith(FILTER_PREFIX), e.getMessage());
            StringBuilder longName = new StringBuilder("host ");
            for (int i = 0; i < 3000; i++) longName.append('x');
            IOException cut = assertThrows(IOException.class, () -> c.setFilter(longName.toString(), true));
            assertTrue(cut.getMessage().startsWith(FILTER_PREFIX) && cut.getMessage().length() <= 2047);
            IOException none = assertThrows(IOException.class, () -> c.setFilter(null, true));
            assertTrue(none.getMessage().startsWith(FILTER_PREFIX));
            List<Packet> got = new ArrayList<>();
            assertEquals(0, c.loopPacket(-1, got::add));
            // rows 1 and 23, and the later fragment of row 6 (an IPPacket)
            assertEquals(3, got.size());
            assertSame(UDPPacket.class, got.get(0).getClass());
            assertSame(pakto.packet.IPPacket.class, got.get(1).getClass());
            assertSame(UDPPacket.class, got.get(2).getClass());
        }
    }

    @Test
    void getPacketEndsWithEof() throws Exception {
        try (PaktoCaptor c = PaktoCaptor.openFile(ROWS)) {
            int n = 0;
            Packet p;
            while ((p = c.getPacket()) != Packet.EOF) {
                assertNotNull(p);
                n++;
            }
            assertEquals(25, n);
            assertSame(Packet.EOF, c.getPacket());
        }
    }

    @Test
    void batchesAndCountedLoops() throws Exception {
        try (PaktoCaptor c = PaktoCaptor.openFile(ROWS)) {
            List<Packet> got = new ArrayList<>();
            assertEquals(3, c.processPacket(3, got::add));
            assertEquals(3, got.size());
            assertEquals(0, c.loopPacket(5, got::add));
            assertEquals(8, got.size());
            assertEquals(17, c.processPacket(-1, got::add));
            assertEquals(0, c.processPacket(-1, got::add), "end of file");
            assertEquals(25, got.size());
        }
    }

    @Test
    void aThrowingReceiverStopsTheLoop() throws Exception {
        try (PaktoCaptor c = PaktoCaptor.openFile(ROWS)) {
            int[] seen = {0};
            IllegalStateException e = assertThrows(IllegalStateException.class, () -> c.loopPacket(-1, p -> {
                if (++seen[0] == 3) throw new IllegalStateException("stop here");
            }));
            assertEquals("stop here", e.getMessage());
            assertEquals(3, seen[0]);
            assertEquals(60, c.getPacket().caplen, "the fourth frame (ARP, 60 bytes) is next");
            assertThrows(IllegalStateException.class, () -> c.processPacket(-1, p -> {
                throw new IllegalStateException("again");
            }));
            assertNotNull(c.getPacket(), "processPacket stopped after one frame as well");
            assertThrows(NullPointerException.class, () -> c.loopPacket(1, null));
        }
    }

    @Test
    void closingFromTheReceiverEndsTheLoopSafely() throws Exception {
        PaktoCaptor c = PaktoCaptor.openFile(ROWS);
        int id = c.ID;
        int[] seen = {0};
        assertEquals(-2, c.loopPacket(-1, p -> {
            if (++seen[0] == 3) c.close();
        }));
        assertEquals(3, seen[0]);
        assertNull(c.getPacket(), "closed once the loop returned");
        assertEquals("No capture is open on this PaktoCaptor.", c.getErrorMessage());
        PaktoCaptor again = new PaktoCaptor(id);
        assertNull(again.nativeOpenOffline(ROWS), "the slot is free again");
        again.nativeClose();
    }

    @Test
    void idsRunOutAt255AndAreReused() throws Exception {
        List<PaktoCaptor> open = new ArrayList<>();
        try {
            for (int i = 0; i < 255; i++) open.add(PaktoCaptor.openFile(ROWS));
            IOException e = assertThrows(IOException.class, () -> PaktoCaptor.openFile(ROWS));
            assertTrue(e.getMessage().contains("255"), e.getMessage());
            PaktoCaptor released = open.remove(100);
            int id = released.ID;
            released.close();
            released.close();
            PaktoCaptor again = PaktoCaptor.openFile(ROWS);
            open.add(again);
            assertEquals(id, again.ID);
        } finally {
            for (PaktoCaptor c : open) c.close();
        }
    }

    @Test
    void reopeningTakesTheNewLinkType() throws Exception {
        PaktoCaptor c = PaktoCaptor.openFile(ROWS);
        assertTrue(c.getPacket().datalink instanceof EthernetPacket);
        c.nativeClose();
        assertNull(c.nativeOpenOffline(Captures.path("unknown.pcap")));
        assertSame(DatalinkPacket.class, c.getPacket().datalink.getClass());
        c.close();
    }
}
