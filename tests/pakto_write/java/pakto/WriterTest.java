package pakto;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static pakto.SendSupport.*;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import pakto.packet.Packet;

/** The capture-file writer against capture files made by scapy, read back by tshark, capinfos and a plain reader. */
class WriterTest {
    static Path fixture;

    @BeforeAll
    static void makeFixture() throws Exception {
        fixture = work().resolve("fixture.pcap");
        run("/usr/bin/python3", Path.of(System.getProperty("pakto.testdir"), "make_fixture.py").toString(),
                fixture.toString());
    }

    static List<Packet> readAll(PaktoCaptor captor) {
        List<Packet> packets = new ArrayList<>();
        for (Packet p = captor.getPacket(); p != Packet.EOF; p = captor.getPacket()) packets.add(p);
        return packets;
    }

    static Packet packet(long sec, long usec, int caplen, int len, byte[] header, byte[] data) {
        Packet p = new Packet();
        p.setPacketValue(sec, usec, caplen, len);
        p.header = header;
        p.data = data;
        return p;
    }

    @Test
    void capturedFramesAreWrittenBackAsTheyWere() throws Exception {
        Path out = work().resolve("copy.pcap");
        List<PcapRecord> original = readPcap(fixture);
        try (PaktoCaptor captor = PaktoCaptor.openFile(fixture.toString())) {
            List<Packet> packets = readAll(captor);
            assertEquals(original.size(), packets.size());
            try (PaktoWriter writer = PaktoWriter.openDumpFile(captor, out.toString())) {
                for (Packet p : packets) writer.writePacket(p);
            }
            // The captor still reads after the writer is done with it.
            assertEquals(Packet.EOF, captor.getPacket());
        }
        List<PcapRecord> copy = readPcap(out);
        assertArrayEquals(new int[] {1, 65535}, pcapHeader(out), "link type and snapshot length");
        assertEquals(original.size(), copy.size());
        for (int i = 0; i < original.size(); i++) {
            PcapRecord o = original.get(i), c = copy.get(i);
            assertEquals(o.sec(), c.sec(), "sec of " + i);
            assertEquals(o.usec(), c.usec(), "usec of " + i);
            assertEquals(o.len(), c.len(), "len of " + i);
            // Frame 0 is an ARP request with 18 bytes of Ethernet fill, which
            // the captor keeps in neither header nor data: the record holds
            // the 42 bytes the packet has.
            byte[] want = i == 0 ? Arrays.copyOf(o.bytes(), 42) : o.bytes();
            assertEquals(hex(want), hex(c.bytes()), "bytes of record " + i);
        }
        assertEquals(3042, copy.get(5).caplen(), "a record above 1600 bytes is written whole");
        assertEquals(40, copy.get(6).caplen(), "a record cut by the snapshot length stays cut");

        // tshark reads the copy with the same lengths and time stamps.
        List<String> ours = run("tshark", "-r", out.toString(), "-T", "fields", "-e", "frame.len",
                "-e", "frame.cap_len", "-e", "frame.time_epoch");
        List<String> theirs = run("tshark", "-r", fixture.toString(), "-T", "fields", "-e", "frame.len",
                "-e", "frame.cap_len", "-e", "frame.time_epoch");
        assertEquals(theirs.subList(1, theirs.size()), ours.subList(1, ours.size()));
        assertEquals("60\t42", ours.get(0).substring(0, 5));
    }

    @Test
    void tenThousandPacketsWithTimeStampsCutTo32Bits() throws Exception {
        Path out = work().resolve("many.pcap");
        int count = 10_000;
        try (PaktoCaptor captor = PaktoCaptor.openFile(fixture.toString());
                PaktoWriter writer = PaktoWriter.openDumpFile(captor, out.toString())) {
            for (int i = 0; i < count; i++) {
                byte[] header = counting(i % 61, 3);
                byte[] data = counting((i * 37) % 1900, 5);
                // Above 2^32 - 1 seconds: only the low 32 bits are kept.
                writer.writePacket(packet((1L << 32) + i, i % 1_000_000, header.length + data.length,
                        header.length + data.length + (i % 3), header, data));
            }
        }
        assertEquals(List.of("Number of packets:   " + count), run("capinfos", "-c", "-M", out.toString())
                .stream().filter(l -> l.startsWith("Number of packets")).toList());
        List<PcapRecord> records = readPcap(out);
        assertEquals(count, records.size());
        for (int i = 0; i < count; i++) {
            PcapRecord r = records.get(i);
            byte[] header = counting(i % 61, 3);
            byte[] data = counting((i * 37) % 1900, 5);
            assertEquals(i, r.sec());
            assertEquals(i % 1_000_000, r.usec());
            assertEquals(header.length + data.length + (i % 3), r.len());
            assertArrayEquals(header, Arrays.copyOf(r.bytes(), header.length), "header of " + i);
            assertArrayEquals(data, Arrays.copyOfRange(r.bytes(), header.length, r.caplen()), "data of " + i);
        }
    }

    @Test
    void aBatchOfPacketsWritesTheFileThatOneAtATimeWrites() throws Exception {
        Path single = work().resolve("single.pcap");
        Path batch = work().resolve("batch.pcap");
        try (PaktoCaptor captor = PaktoCaptor.openFile(fixture.toString())) {
            Packet[] packets = readAll(captor).toArray(new Packet[0]);
            try (PaktoWriter writer = PaktoWriter.openDumpFile(captor, single.toString())) {
                for (Packet p : packets) writer.writePacket(p);
            }
            try (PaktoWriter writer = PaktoWriter.openDumpFile(captor, batch.toString())) {
                writer.writePackets(packets, 1, packets.length - 1);
                writer.writePackets(packets, 0, 1);
                writer.writePackets(packets, 0, 0);
            }
            List<PcapRecord> one = readPcap(single), many = readPcap(batch);
            assertEquals(packets.length, many.size());
            for (int i = 0; i < packets.length; i++) {
                PcapRecord want = one.get((i + 1) % packets.length);
                assertEquals(hex(want.bytes()), hex(many.get(i).bytes()), "record " + i);
                assertEquals(want.len(), many.get(i).len(), "len of " + i);
                assertEquals(want.usec(), many.get(i).usec(), "usec of " + i);
            }

            // A null packet ends the call; the packets before it are written.
            Path cut = work().resolve("cut.pcap");
            try (PaktoWriter writer = PaktoWriter.openDumpFile(captor, cut.toString())) {
                Packet[] withNull = {packets[1], packets[2], null, packets[3]};
                assertEquals("Packet is null.",
                        assertThrows(IOException.class, () -> writer.writePackets(withNull)).getMessage());
                assertThrows(IndexOutOfBoundsException.class, () -> writer.writePackets(packets, 1, packets.length));
            }
            assertEquals(2, readPcap(cut).size());
        }
        assertEquals("PaktoWriter is closed.", assertThrows(IllegalStateException.class,
                () -> new PaktoWriter().writePackets(new Packet[1])).getMessage());
    }

    @Test
    void recordLengthsNeverPassTheBytesThePacketHas() throws Exception {
        Path out = work().resolve("lengths.pcap");
        byte[] h = hex("a1a2a3"), d = hex("d1d2d3d4");
        try (PaktoCaptor captor = PaktoCaptor.openFile(fixture.toString());
                PaktoWriter writer = PaktoWriter.openDumpFile(captor, out.toString())) {
            writer.writePacket(packet(1, 0, 5, 100, h, d)); // caplen below header + data: its first 5 bytes
            writer.writePacket(packet(2, 0, 50, 100, h, d)); // caplen above: the 7 bytes there are
            writer.writePacket(packet(3, 0, 4, 4, null, d)); // a null array counts as empty
            writer.writePacket(packet(4, 0, 3, 3, h, null));
            writer.writePacket(packet(5, 0, 9, 9, null, null));
            writer.writePacket(packet(6, 0, -1, 9, h, d)); // a negative caplen writes nothing
            byte[] big = counting(70_000, 1);
            writer.writePacket(packet(7, 0, big.length, big.length, h, big)); // cut to the snapshot length
            assertEquals("Packet is null.", assertThrows(IOException.class, () -> writer.writePacket(null))
                    .getMessage());
        }
        List<PcapRecord> r = readPcap(out);
        assertEquals(List.of("a1a2a3d1d2", "a1a2a3d1d2d3d4", "d1d2d3d4", "a1a2a3", "", ""),
                r.subList(0, 6).stream().map(x -> hex(x.bytes())).toList());
        assertEquals(List.of(100, 100, 4, 3, 9, 9), r.subList(0, 6).stream().map(PcapRecord::len).toList());
        assertEquals(65535, r.get(6).caplen());
        assertEquals(70_000, r.get(6).len());
        // tshark agrees that the file is sound.
        assertEquals(7, run("tshark", "-r", out.toString(), "-T", "fields", "-e", "frame.cap_len").size());
    }

    @Test
    void openingAndClosingRules() throws Exception {
        Path first = work().resolve("first.pcap"), second = work().resolve("second.pcap");
        PaktoCaptor captor = PaktoCaptor.openFile(fixture.toString());
        Packet p = captor.getPacket();
        PaktoWriter none = new PaktoWriter();
        assertEquals("No dump file is open.", assertThrows(IOException.class, () -> none.writePacket(p)).getMessage());
        none.close(); // without a file: nothing happens

        assertEquals("Please specify file name.",
                assertThrows(IOException.class, () -> PaktoWriter.openDumpFile(captor, null)).getMessage());
        String badPath = assertThrows(IOException.class,
                () -> PaktoWriter.openDumpFile(captor, work().resolve("no/such/dir.pcap").toString())).getMessage();
        assertTrue(badPath.contains("No such file or directory"), badPath);

        PaktoWriter writer = PaktoWriter.openDumpFile(captor, first.toString());
        writer.writePacket(p);
        // A second open is refused and leaves the first file open and whole.
        assertEquals("A dump file is already open.",
                assertThrows(IOException.class, () -> PaktoWriter.openDumpFile(captor, second.toString()))
                        .getMessage());
        assertEquals(false, Files.exists(second));
        writer.writePacket(p);
        writer.close();
        assertEquals(2, readPcap(first).size());
        writer.close(); // twice: nothing happens

        // The captor is untouched by the writer: it still reads and closes.
        assertTrue(captor.getPacket() != null);
        int id = captor.ID;
        captor.close();
        assertEquals("The pakto is not instantiated.", new PaktoWriter().nativeOpenDumpFile(second.toString(), id));
        assertEquals("The pakto is not instantiated.", new PaktoWriter().nativeOpenDumpFile(second.toString(), 255));
        assertEquals("The pakto is not instantiated.", new PaktoWriter().nativeOpenDumpFile(second.toString(), -1));
        assertEquals(false, Files.exists(second));
    }

    @Test
    void failedWritesAreReported() throws Exception {
        try (PaktoCaptor captor = PaktoCaptor.openFile(fixture.toString())) {
            Packet p = captor.getPacket();
            // /dev/full takes the open and fails every write: the buffered
            // header and record fail at the close.
            PaktoWriter small = PaktoWriter.openDumpFile(captor, "/dev/full");
            small.writePacket(p);
            assertEquals("Error writing dump file: No space left on device",
                    assertThrows(IOException.class, small::close).getMessage());
            // Enough records to fill the stream's buffer fail in writePacket.
            PaktoWriter many = PaktoWriter.openDumpFile(captor, "/dev/full");
            Packet big = packet(0, 0, 1500, 1500, new byte[1500], null);
            IOException failed = assertThrows(IOException.class, () -> {
                for (int i = 0; i < 1000; i++) many.writePacket(big);
            });
            assertEquals("Error writing dump file: No space left on device", failed.getMessage());
            assertThrows(IOException.class, many::close);
            // Batches: the write that fills the buffer and the close after
            // it both name the device's reason, not a stand-in.
            FrameBatch batch = new FrameBatch(16, 1 << 16);
            try (PaktoCaptor again = PaktoCaptor.openFile(fixture.toString())) {
                assertTrue(again.nextBatch(batch) > 0);
            }
            PaktoWriter batches = PaktoWriter.openDumpFile(captor, "/dev/full");
            IOException batchFailed = assertThrows(IOException.class, () -> {
                for (int i = 0; i < 10; i++) batches.writeBatch(batch);
            });
            assertEquals("Error writing dump file: No space left on device", batchFailed.getMessage());
            assertEquals("Error writing dump file: No space left on device",
                    assertThrows(IOException.class, batches::close).getMessage());
            // The file is closed all the same: a new one opens.
            PaktoWriter.openDumpFile(captor, work().resolve("after.pcap").toString()).close();
        }
    }
}
