package pakto;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static pakto.Netns.collect;
import static pakto.Netns.send;
import static pakto.Netns.udp;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;
import pakto.packet.UDPPacket;

/**
 * Every setting of a live open reaches the capture library: checked by what
 * the handle, the kernel or the frames show. Runs in a namespace of its own
 * (in_netns.sh) with a veth pair.
 */
class LiveSettingsTest {
    static List<UDPPacket> frames(int count, int port) {
        List<UDPPacket> list = new ArrayList<>();
        for (int i = 0; i < count; i++) list.add(udp(1, 5000, 2, port, i));
        return list;
    }

    static PaktoCaptor open(LiveOptions o, int port) throws Exception {
        PaktoCaptor c = PaktoCaptor.openLive(o);
        c.setFilter("udp dst port " + port, true);
        return c;
    }

    @Test
    void snapshotLengthPromiscuousModeAndBufferSize() throws Exception {
        Path flags = Path.of("/sys/class/net/veth1/flags");
        long before = Netns.ringBytes();
        try (PaktoCaptor c = open(new LiveOptions("veth1").snaplen(50).promiscuous(true).bufferBytes(8 << 20), 7001)) {
            Netns.assertNoWarning(c);
            assertTrue((Integer.decode(Files.readString(flags).trim()) & 0x100) != 0, "IFF_PROMISC while open");
            long ring = Netns.ringBytes() - before;
            assertTrue(ring >= 8 << 20 && ring < 9 << 20, "ring of " + ring + " bytes for an 8 MiB buffer");
            send("veth0", frames(3, 7001));
            FrameBatch batch = new FrameBatch(8, 1 << 16);
            assertEquals(3, c.nextBatch(batch));
            assertEquals(50, batch.get(0).caplen());
            assertEquals(60, batch.get(0).wireLength());
        }
        assertEquals(0, Integer.decode(Files.readString(flags).trim()) & 0x100, "IFF_PROMISC off after close");
        try (PaktoCaptor c = open(new LiveOptions("veth1").promiscuous(false).bufferBytes(1 << 20), 7001)) {
            assertEquals(0, Integer.decode(Files.readString(flags).trim()) & 0x100);
            long ring = Netns.ringBytes() - before;
            assertTrue(ring >= 1 << 20 && ring < 2 << 20, "ring of " + ring + " bytes for a 1 MiB buffer");
        }
    }

    @Test
    void direction() throws Exception {
        try (PaktoCaptor out0 = open(new LiveOptions("veth0").direction(LiveOptions.Direction.OUT).timeoutMs(100), 7002);
                PaktoCaptor in0 = open(new LiveOptions("veth0").direction(LiveOptions.Direction.IN).timeoutMs(100), 7002);
                PaktoCaptor in1 = open(new LiveOptions("veth1").direction(LiveOptions.Direction.IN).timeoutMs(100), 7002);
                PaktoCaptor out1 = open(new LiveOptions("veth1").direction(LiveOptions.Direction.OUT).timeoutMs(100), 7002)) {
            send("veth0", frames(4, 7002));
            assertEquals(List.of(0, 1, 2, 3), collect(out0, 4));
            assertEquals(List.of(0, 1, 2, 3), collect(in1, 4));
            assertEquals(0, in0.nextBatch(new FrameBatch(8, 1 << 16)));
            assertEquals(0, out1.nextBatch(new FrameBatch(8, 1 << 16)));
        }
    }

    /** Without immediate mode the kernel holds a lone frame back until its block times out. */
    @Test
    void immediateMode() throws Exception {
        for (boolean immediate : new boolean[] {true, false}) {
            try (PaktoCaptor c = open(new LiveOptions("veth1").immediate(immediate).timeoutMs(800), 7003)) {
                long start = System.nanoTime();
                send("veth0", frames(1, 7003));
                assertEquals(1, c.nextBatch(new FrameBatch(8, 1 << 16)));
                long ms = (System.nanoTime() - start) / 1_000_000;
                assertTrue(immediate ? ms < 400 : ms >= 400, "immediate " + immediate + ": " + ms + " ms");
            }
        }
    }

    /**
     * Nanosecond time stamps match those of tcpdump on the same frames; the
     * typed objects carry them cut to microseconds.
     */
    @Test
    void nanosecondTimeStampsAgreeWithTcpdump() throws Exception {
        Path file = Files.createTempFile("pakto-nano", ".pcap");
        Process tcpdump = new ProcessBuilder("tcpdump", "-i", "lo", "-Q", "in", "--time-stamp-precision=nano", "--immediate-mode", "-U", "-Z", "root",
                "-w", file.toString(), "udp dst port 7004").redirectErrorStream(true).start();
        try (PaktoCaptor c = open(new LiveOptions("lo").precision(LiveOptions.Precision.NANO)
                .direction(LiveOptions.Direction.IN).timeoutMs(100), 7004);
                PaktoCaptor micro = open(new LiveOptions("lo").direction(LiveOptions.Direction.IN).timeoutMs(100), 7004)) {
            // tcpdump says it listens once its capture is active.
            byte[] line = new byte[200];
            int n = tcpdump.getInputStream().read(line);
            assertTrue(new String(line, 0, Math.max(n, 0)).contains("listening"), new String(line, 0, Math.max(n, 0)));
            Netns.sendUdp(7004, 5);
            FrameBatch batch = new FrameBatch(8, 1 << 16);
            List<Long> ours = new ArrayList<>();
            List<Long> typed = new ArrayList<>();
            while (ours.size() < 5 && c.nextBatch(batch) > 0) {
                assertTrue(batch.nanosecondTimestamps());
                for (int i = 0; i < batch.size(); i++) {
                    FrameView v = batch.get(i);
                    ours.add(v.seconds() * 1_000_000_000L + v.nanos());
                    typed.add(batch.toPacket(i).usec);
                }
            }
            assertEquals(5, ours.size());
            Thread.sleep(200);
            tcpdump.destroy();
            assertTrue(tcpdump.waitFor(5, TimeUnit.SECONDS));
            assertEquals(ours, Netns.nanoStamps(file));
            assertTrue(ours.stream().anyMatch(t -> t % 1000 != 0), "nanosecond digits");
            for (int i = 0; i < 5; i++) assertEquals(ours.get(i) % 1_000_000_000L / 1000, typed.get(i));
            // The same frames through a microsecond captor and the per-frame path.
            for (int i = 0; i < 5; i++) {
                pakto.packet.Packet p = micro.getPacket();
                assertNotNull(p);
                assertEquals(ours.get(i) % 1_000_000_000L / 1000, p.usec);
            }
        } finally {
            tcpdump.destroyForcibly();
            Files.deleteIfExists(file);
        }
    }

    @Test
    void timeStampTypesAndActivationWarnings() throws Exception {
        try (PaktoCaptor c = PaktoCaptor.openLive(new LiveOptions("veth1").timestampType("host"))) {
            assertNull(c.activationWarning());
        }
        // veth has no clock of its own: the library warns and goes on.
        try (PaktoCaptor c = PaktoCaptor.openLive(new LiveOptions("veth1").timestampType("adapter"))) {
            assertEquals("That type of time stamp is not supported by that device", c.activationWarning());
        }
    }

    /** On Linux received counts the frames that passed the kernel's filter, not those it rejected. */
    @Test
    void statisticsAfterARun() throws Exception {
        try (PaktoCaptor c = open(new LiveOptions("veth1").timeoutMs(100), 7005)) {
            List<UDPPacket> list = frames(20, 7005);
            list.addAll(frames(10, 7006));
            send("veth0", list);
            assertEquals(20, collect(c, 20).size());
            CaptureStatistics s = c.statistics();
            assertEquals(new CaptureStatistics(20, 0, 0), s);
        }
    }

    /** The dump tool's live settings, and tcpdump's closing counts on standard error. */
    @Test
    void dumpWithLiveSettings() throws Exception {
        String java = Path.of(System.getProperty("java.home"), "bin", "java").toString();
        List<String> command = new ArrayList<>(List.of(java, "-Dpakto.library=" + System.getProperty("pakto.library"),
                "-cp", Path.of(PaktoCaptor.class.getProtectionDomain().getCodeSource().getLocation().toURI()).toString(),
                "pakto.tool.Dump"));
        Process bad = new ProcessBuilder(concat(command, "-i", "veth1", "-Q", "sideways")).redirectErrorStream(true).start();
        String badOut = new String(bad.getInputStream().readAllBytes());
        assertEquals(2, bad.waitFor(), badOut);
        assertTrue(badOut.startsWith("dump: -Q takes in, out or inout, not sideways"), badOut);

        Process dump = new ProcessBuilder(concat(command, "-i", "veth1", "-c", "3", "-B", "4096", "--immediate",
                "--time-stamp-precision=nano", "-Q", "in", "udp dst port 7007")).start();
        // A frame every 100 ms until the tool has started and seen three.
        for (int i = 0; i < 100 && !dump.waitFor(100, TimeUnit.MILLISECONDS); i++) send("veth0", frames(1, 7007));
        assertTrue(!dump.isAlive(), "dump ends after 3 frames");
        String out = new String(dump.getInputStream().readAllBytes());
        String err = new String(dump.getErrorStream().readAllBytes());
        assertEquals(0, dump.exitValue(), err);
        String[] lines = out.split("\n");
        assertEquals(3, lines.length, out);
        for (String line : lines) assertTrue(line.matches("\\d\\d:\\d\\d:\\d\\d\\.\\d{9} IP 10\\.9\\.0\\.1\\.5000 > 10\\.9\\.0\\.2\\.7007: UDP, length \\d+"), line);
        assertTrue(err.matches("(?s).*\n?3 packets captured\n[3-9] packets received by filter\n0 packets dropped by kernel\n"), err);
    }

    static List<String> concat(List<String> head, String... tail) {
        List<String> all = new ArrayList<>(head);
        all.addAll(List.of(tail));
        return all;
    }
}
