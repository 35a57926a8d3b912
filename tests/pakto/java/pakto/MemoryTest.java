package pakto;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.BufferedOutputStream;
import java.io.DataOutputStream;
import java.io.FileOutputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.Test;
import pakto.packet.Packet;

/**
 * A loop over a few million frames keeps the Java heap and the process's
 * native memory flat. A local reference kept per frame holds its object
 * reachable for the whole loop, so the heap check catches it as well (and
 * such a loop slows to a crawl, past the ctest timeout).
 */
class MemoryTest {
    static final int FILE_FRAMES = 50_000;
    static final int PASSES = 50;

    /** Writes the frames of rows.pcap, repeated, as a pcap file (little-endian, microseconds). */
    static Path repeatRows() throws Exception {
        List<Packet> rows = Captures.read("rows.pcap");
        Path file = Files.createTempFile("pakto-memory", ".pcap");
        try (DataOutputStream out = new DataOutputStream(new BufferedOutputStream(new FileOutputStream(file.toFile())))) {
            out.writeInt(0xd4c3b2a1);            // magic, little-endian order
            out.writeInt(Integer.reverseBytes(2 | 4 << 16)); // version 2.4
            out.writeLong(0);                    // time zone, accuracy
            out.writeInt(Integer.reverseBytes(65535));
            out.writeInt(Integer.reverseBytes(1)); // Ethernet
            for (int i = 0; i < FILE_FRAMES; i++) {
                Packet p = rows.get(i % rows.size());
                int captured = p.header.length + p.data.length;
                out.writeInt(Integer.reverseBytes(1700000000 + i / 1000));
                out.writeInt(Integer.reverseBytes(i % 1000));
                out.writeInt(Integer.reverseBytes(captured));
                out.writeInt(Integer.reverseBytes(Math.max(captured, p.len)));
                out.write(p.header);
                out.write(p.data);
            }
        }
        return file;
    }

    static long residentKilobytes() throws Exception {
        for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
            if (line.startsWith("VmRSS:")) return Long.parseLong(line.replaceAll("[^0-9]", ""));
        }
        throw new IllegalStateException("no VmRSS");
    }

    static long heapAfterGc() {
        Runtime rt = Runtime.getRuntime();
        for (int i = 0; i < 3; i++) System.gc();
        return rt.totalMemory() - rt.freeMemory();
    }

    @Test
    void millionsOfFramesLeaveMemoryFlat() throws Exception {
        Path file = repeatRows();
        try {
            long[] bytes = {0};
            long heapStart = 0, rssStart = 0;
            for (int pass = 0; pass < PASSES; pass++) {
                try (PaktoCaptor c = PaktoCaptor.openFile(file.toString())) {
                    assertEquals(0, c.loopPacket(-1, p -> bytes[0] += p.header.length + p.data.length));
                }
                if (pass == 2) {  // after warm-up: JIT, class loading, pcap buffers
                    heapStart = heapAfterGc();
                    rssStart = residentKilobytes();
                }
            }
            long heapEnd = heapAfterGc(), rssEnd = residentKilobytes();
            System.out.printf("%d frames; heap %d -> %d bytes; resident %d -> %d kB%n",
                    (long) FILE_FRAMES * PASSES, heapStart, heapEnd, rssStart, rssEnd);
            assertTrue(bytes[0] > 0);
            assertTrue(heapEnd - heapStart < 2_000_000, "heap grew by " + (heapEnd - heapStart));
            assertTrue(rssEnd - rssStart < 16_000, "resident memory grew by " + (rssEnd - rssStart) + " kB");
        } finally {
            Files.delete(file);
        }
    }
}
