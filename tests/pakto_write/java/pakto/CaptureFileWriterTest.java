package pakto;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static pakto.SendSupport.pcapHeader;
import static pakto.SendSupport.run;
import static pakto.SendSupport.work;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import pakto.CaptureFileWriter.Precision;
import pakto.CaptureFileWriter.Rotation;
import pakto.packet.Packet;

/** Writer objects side by side, turning their files over, read back by tshark. */
class CaptureFileWriterTest {
    static Path fixture;
    static List<Packet> packets;

    @BeforeAll
    static void makeFixture() throws Exception {
        fixture = work().resolve("writers-fixture.pcap");
        run("/usr/bin/python3", Path.of(System.getProperty("pakto.testdir"), "make_fixture.py").toString(),
                fixture.toString());
        try (PaktoCaptor captor = PaktoCaptor.openFile(fixture.toString())) {
            packets = WriterTest.readAll(captor);
        }
    }

    /** tshark's view of a file: one line per record, time stamp (nanoseconds), captured and wire length. */
    static List<String> tshark(Path file) throws Exception {
        return run("tshark", "-r", file.toString(), "-T", "fields", "-E", "separator=,", "-e", "frame.time_epoch",
                "-e", "frame.cap_len", "-e", "frame.len");
    }

    static Path dir(String name) throws IOException {
        return Files.createDirectories(work().resolve(name + "-" + System.nanoTime()));
    }

    static List<String> names(Path dir) throws IOException {
        try (Stream<Path> files = Files.list(dir)) {
            return files.map(p -> p.getFileName().toString()).sorted().toList();
        }
    }

    @Test
    void writersOpenAtOnceKeepTheirOwnFormats() throws Exception {
        Path d = dir("formats");
        List<String> reference = tshark(fixture);
        try (PaktoCaptor captor = PaktoCaptor.openFile(fixture.toString());
                CaptureFileWriter asCaptured = CaptureFileWriter.open(d.resolve("captor.pcap").toString(), captor,
                        Rotation.NONE);
                CaptureFileWriter nano = CaptureFileWriter.open(d.resolve("nano.pcap").toString(), 1, 65535,
                        Precision.NANO);
                CaptureFileWriter cut = CaptureFileWriter.open(d.resolve("cut.pcap").toString(), 1, 64,
                        Precision.MICRO);
                CaptureFileWriter batches = CaptureFileWriter.open(d.resolve("batches.pcap").toString(), 1, 65535,
                        Precision.NANO)) {
            assertEquals(1, asCaptured.linkType());
            assertEquals(65535, asCaptured.snapshotLength());
            assertEquals(Precision.MICRO, asCaptured.precision());
            // Interleaved: each file gets its own records.
            for (Packet p : packets) {
                assertTrue(asCaptured.writePacket(p));
                assertTrue(nano.writePacket(p));
            }
            Packet[] all = packets.toArray(new Packet[0]);
            assertEquals(all.length, cut.writePackets(all, 0, all.length));
            FrameBatch batch = new FrameBatch(4, 1 << 16);
            for (int n; (n = captor.nextBatch(batch)) != PaktoCaptor.BATCH_EOF; ) {
                assertTrue(n > 0);
                assertEquals(n, batches.writeBatch(batch));
            }
        }
        // The frames of the batches as captured; the packet objects as their
        // header and data bytes (without Ethernet fill), cut to the snapshot
        // length; the same time stamps in either precision.
        assertEquals(reference, tshark(d.resolve("batches.pcap")));
        assertEquals(expected(reference, 65535), tshark(d.resolve("captor.pcap")));
        assertEquals(expected(reference, 65535), tshark(d.resolve("nano.pcap")));
        assertEquals(expected(reference, 64), tshark(d.resolve("cut.pcap")));
        // Magic numbers and header fields as asked.
        assertEquals(0xa1b23c4d, magic(d.resolve("nano.pcap")));
        assertEquals(0xa1b2c3d4, magic(d.resolve("cut.pcap")));
        assertEquals(List.of(1, 64), List.of(pcapHeader(d.resolve("cut.pcap"))[0], pcapHeader(d.resolve("cut.pcap"))[1]));
    }

    /** tshark's lines for the packet objects written into a file of the given snapshot length. */
    static List<String> expected(List<String> reference, int snaplen) {
        List<String> lines = new ArrayList<>();
        for (int i = 0; i < reference.size(); i++) {
            String[] f = reference.get(i).split(",");
            Packet p = packets.get(i);
            int caplen = Math.min(snaplen, Math.min(p.caplen, SendSupport.bytesOf(p).length));
            lines.add(f[0] + "," + caplen + "," + f[2]);
        }
        return lines;
    }

    static int magic(Path file) throws IOException {
        byte[] b = Files.readAllBytes(file);
        return (b[0] & 0xFF) | (b[1] & 0xFF) << 8 | (b[2] & 0xFF) << 16 | (b[3] & 0xFF) << 24;
    }

    /** A fixture variant: make_fixture.py's options, whether its time stamps have nine digits. */
    record Variant(String options, boolean nanos) {}

    static Path variant(Variant v) throws Exception {
        Path file = dir("variant").resolve("in.pcap");
        List<String> command = new ArrayList<>(List.of("/usr/bin/python3",
                Path.of(System.getProperty("pakto.testdir"), "make_fixture.py").toString(), file.toString()));
        if (!v.options().isEmpty()) command.addAll(List.of(v.options().split(" ")));
        run(command.toArray(new String[0]));
        return file;
    }

    /** Copies the capture batch by batch into a writer for the captor; the writer's precision. */
    static Precision copy(String source, Path copy, boolean nanos) throws Exception {
        try (PaktoCaptor captor = PaktoCaptor.openFile(source);
                CaptureFileWriter out = CaptureFileWriter.open(copy.toString(), captor, Rotation.NONE)) {
            FrameBatch batch = new FrameBatch(4, 1 << 16);
            for (int n; (n = captor.nextBatch(batch)) != PaktoCaptor.BATCH_EOF; ) {
                assertEquals(nanos, batch.nanosecondTimestamps());
                assertEquals(n, out.writeBatch(batch));
            }
            return out.precision();
        }
    }

    @Test
    void batchCopiesKeepTheFilesOwnTimeStamps() throws Exception {
        for (Variant v : List.of(new Variant("", false), new Variant("--nano", true), new Variant("--nano --big", true),
                new Variant("--pcapng", true), new Variant("--pcapng --big", true),
                new Variant("--pcapng --micro", false))) {
            Path in = variant(v), copy = in.resolveSibling("copy.pcap"), fifo = in.resolveSibling("fifo");
            assertEquals(v.nanos() ? Precision.NANO : Precision.MICRO, copy(in.toString(), copy, v.nanos()), v.options());
            assertEquals(v.nanos() ? 0xa1b23c4d : 0xa1b2c3d4, magic(copy), v.options());
            // tshark prints nine digits of either file.
            assertEquals(tshark(in), tshark(copy), v.options());
            // A little-endian pcap file comes back byte for byte, header and records.
            byte[] original = Files.readAllBytes(in);
            if (!v.options().contains("big") && !v.options().contains("pcapng")) {
                assertTrue(Arrays.equals(original, Files.readAllBytes(copy)), v.options());
            }
            // Read once from a pipe, the file tells its precision all the same.
            run("mkfifo", fifo.toString());
            Thread feeder = new Thread(() -> {
                try {
                    Files.write(fifo, original);
                } catch (IOException e) {
                    throw new UncheckedIOException(e);
                }
            });
            feeder.setDaemon(true);  // blocks until the captor opens the pipe
            feeder.start();
            Path piped = in.resolveSibling("piped.pcap");
            assertEquals(v.nanos() ? Precision.NANO : Precision.MICRO, copy(fifo.toString(), piped, v.nanos()), v.options());
            feeder.join();
            assertTrue(Arrays.equals(Files.readAllBytes(copy), Files.readAllBytes(piped)), v.options());
        }
    }

    @Test
    void typedObjectsOfANanosecondFileCarryItsMicroseconds() throws Exception {
        Path in = variant(new Variant("--nano", true));
        // The file's own records: seconds and nanoseconds at offsets 24, 28, ... (little-endian).
        ByteBuffer file = ByteBuffer.wrap(Files.readAllBytes(in)).order(ByteOrder.LITTLE_ENDIAN);
        List<long[]> stamps = new ArrayList<>();
        for (int at = 24; at < file.limit(); at += 16 + file.getInt(at + 8)) {
            stamps.add(new long[] {file.getInt(at) & 0xFFFFFFFFL, file.getInt(at + 4)});
        }
        List<Packet> looped;
        List<Packet> single = new ArrayList<>();
        List<Packet> fromBatch = new ArrayList<>();
        List<Integer> viewNanos = new ArrayList<>();
        try (PaktoCaptor captor = PaktoCaptor.openFile(in.toString())) {
            looped = WriterTest.readAll(captor);
        }
        try (PaktoCaptor captor = PaktoCaptor.openFile(in.toString())) {
            for (Packet p; (p = captor.getPacket()) != Packet.EOF; ) single.add(p);
        }
        try (PaktoCaptor captor = PaktoCaptor.openFile(in.toString())) {
            FrameBatch batch = new FrameBatch(4, 1 << 16);
            while (captor.nextBatch(batch) != PaktoCaptor.BATCH_EOF) {
                for (int i = 0; i < batch.size(); i++) {
                    fromBatch.add(batch.toPacket(i));
                    viewNanos.add(batch.get(i).nanos());
                    assertEquals(batch.get(i).nanos() / 1000, batch.get(i).micros());
                }
            }
        }
        assertEquals(stamps.size(), looped.size());
        for (List<Packet> packets : List.of(looped, single, fromBatch)) {
            assertEquals(stamps.size(), packets.size());
            for (int i = 0; i < stamps.size(); i++) {
                // Cut, not rounded (record 1: .123456796 s is 123456 us).
                assertEquals(stamps.get(i)[0], packets.get(i).sec, "record " + i);
                assertEquals(stamps.get(i)[1] / 1000, packets.get(i).usec, "record " + i);
            }
        }
        for (int i = 0; i < stamps.size(); i++) assertEquals(stamps.get(i)[1], (long) viewNanos.get(i), "record " + i);
        // The one dump file of the process stays a microsecond file for a file's captor.
        Path dumped = in.resolveSibling("dumped.pcap");
        try (PaktoCaptor captor = PaktoCaptor.openFile(in.toString())) {
            try (PaktoWriter writer = PaktoWriter.openDumpFile(captor, dumped.toString())) {
                for (Packet p : looped) writer.writePacket(p);
            }
        }
        assertEquals(0xa1b2c3d4, magic(dumped));
    }

    @Test
    void sizeRotationNamesFilesAsTcpdump() throws Exception {
        // Without a file count: NAME, NAME1, NAME2, ...; each file is turned
        // over once it has grown past the size, so it holds one record past it.
        Path plain = dir("size");
        int written = writeRounds(plain.resolve("out.pcap"), new Rotation(2000, 0, 0), 6);
        List<String> files = names(plain);
        assertTrue(files.size() >= 5, files.toString());
        List<String> expected = new ArrayList<>(List.of("out.pcap"));
        for (int i = 1; i < files.size(); i++) expected.add("out.pcap" + i);
        assertEquals(expected.stream().sorted().toList(), files);
        int total = 0;
        for (String f : files) {
            long size = Files.size(plain.resolve(f));
            int records = tshark(plain.resolve(f)).size();
            total += records;
            if (!f.equals("out.pcap" + (files.size() - 1))) assertTrue(size > 2000, f + ": " + size);
        }
        assertEquals(written, total, "every record is in exactly one file");

        // With a file count of 3: NAME0, NAME1, NAME2, then NAME0 again.
        Path wrapped = dir("wrap");
        try (CaptureFileWriter w = CaptureFileWriter.open(wrapped.resolve("w.pcap").toString(), 1, 65535,
                Precision.MICRO, new Rotation(1000, 0, 3))) {
            assertEquals(wrapped.resolve("w.pcap0").toString(), w.currentFile());
            List<String> seen = new ArrayList<>();
            for (int round = 0; round < 8; round++) {
                for (Packet p : packets) w.writePacket(p);
                String now = w.currentFile();
                if (seen.isEmpty() || !seen.get(seen.size() - 1).equals(now)) seen.add(now);
            }
            assertTrue(seen.size() > 3, "wrapped around: " + seen);
        }
        assertEquals(List.of("w.pcap0", "w.pcap1", "w.pcap2"), names(wrapped));
        for (String f : names(wrapped)) assertFalse(tshark(wrapped.resolve(f)).isEmpty(), f);

        // Eleven files take two digits.
        Path wide = dir("wide");
        try (CaptureFileWriter w = CaptureFileWriter.open(wide.resolve("x").toString(), 1, 65535, Precision.MICRO,
                new Rotation(1, 0, 11))) {
            assertEquals(wide.resolve("x00").toString(), w.currentFile());
            // The file header alone is past the size: each record goes into a file of its own.
            for (int i = 0; i < 3; i++) w.writePacket(packets.get(0));
            assertEquals(wide.resolve("x03").toString(), w.currentFile());
        }
    }

    /** Writes the fixture's packets `rounds` times; the number of records written. */
    static int writeRounds(Path path, Rotation rotation, int rounds) throws IOException {
        try (CaptureFileWriter w = CaptureFileWriter.open(path.toString(), 1, 65535, Precision.MICRO, rotation)) {
            for (int i = 0; i < rounds; i++) {
                for (Packet p : packets) assertTrue(w.writePacket(p));
            }
        }
        return rounds * packets.size();
    }

    @Test
    void timeRotationWithAFileCountStops() throws Exception {
        Path d = dir("time");
        String pattern = d.resolve("t-%Y%m%d-%H%M%S.pcap").toString();
        List<String> current = new ArrayList<>();
        try (CaptureFileWriter a = CaptureFileWriter.open(pattern, 1, 65535, Precision.MICRO, new Rotation(0, 1, 2));
                CaptureFileWriter b = CaptureFileWriter.open(d.resolve("b-%S-").toString(), 1, 65535,
                        Precision.NANO, new Rotation(100_000_000, 1, 0))) {
            for (int second = 0; second < 3; second++) {
                boolean wrote = a.writePacket(packets.get(second));
                assertTrue(b.writePacket(packets.get(second)));
                assertEquals(second < 2, wrote, "second " + second);
                current.add(a.currentFile());
                if (second < 2) Thread.sleep(1050);
            }
            assertTrue(a.fileLimitReached());
            assertFalse(b.fileLimitReached());
            assertFalse(a.writePacket(packets.get(0)), "nothing more after the limit");
        }
        List<String> files = names(d);
        // Two files of a, three of b: a's names through strftime, b's with
        // the size rotation's first number (none) after them.
        assertEquals(5, files.size(), files.toString());
        List<String> aFiles = files.stream().filter(f -> f.startsWith("t-")).toList();
        assertEquals(2, aFiles.size(), files.toString());
        for (String f : aFiles) {
            assertTrue(f.matches("t-\\d{8}-\\d{6}\\.pcap"), f);
            assertEquals(1, tshark(d.resolve(f)).size(), f);
        }
        assertEquals(d.resolve(aFiles.get(1)).toString(), current.get(2));
        assertTrue(files.stream().filter(f -> f.startsWith("b-")).allMatch(f -> f.matches("b-\\d\\d-")), files.toString());
    }

    @Test
    void failuresNameTheFileAndTheRealCause() throws Exception {
        IOException missing = assertThrows(IOException.class,
                () -> CaptureFileWriter.open(work().resolve("no/such/dir.pcap").toString(), 1, 100, Precision.MICRO));
        assertTrue(missing.getMessage().contains("No such file or directory"), missing.getMessage());
        assertThrows(IllegalArgumentException.class, () -> CaptureFileWriter.open("x", 1, 0, Precision.MICRO));
        assertThrows(IllegalArgumentException.class, () -> CaptureFileWriter.open("x", -1, 100, Precision.MICRO));
        assertThrows(IllegalArgumentException.class, () -> new Rotation(0, 0, 3));
        assertThrows(IllegalArgumentException.class, () -> new Rotation(-1, 0, 0));

        // A full device: the cause is the device's, at the write that
        // filled the buffer and again at the close.
        CaptureFileWriter full = CaptureFileWriter.open("/dev/full", 1, 65535, Precision.MICRO);
        Packet big = WriterTest.packet(0, 0, 1500, 1500, new byte[1500], null);
        IOException failed = assertThrows(IOException.class, () -> {
            for (int i = 0; i < 100; i++) full.writePacket(big);
        });
        assertEquals("/dev/full: No space left on device", failed.getMessage());
        assertEquals("/dev/full: No space left on device", assertThrows(IOException.class, full::close).getMessage());
        full.close();
        assertEquals("Packet is null.", assertThrows(IOException.class, () -> {
            try (CaptureFileWriter w = CaptureFileWriter.open(work().resolve("null.pcap").toString(), 1, 100,
                    Precision.MICRO)) {
                w.writePacket(null);
            }
        }).getMessage());
    }
}
