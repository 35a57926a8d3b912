package pakto;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HexFormat;
import java.util.List;
import java.util.concurrent.TimeUnit;
import pakto.packet.DatalinkPacket;
import pakto.packet.EthernetPacket;
import pakto.packet.IPPacket;
import pakto.packet.Packet;

/** Shared pieces of the send and write tests: packet builders, an independent capture, a pcap reader. */
final class SendSupport {
    static final byte[] MAC_SRC = hex("020000000001");
    static final byte[] MAC_DST = hex("020000000002");

    private SendSupport() {}

    static byte[] hex(String text) {
        return HexFormat.of().parseHex(text.replace(" ", ""));
    }

    static String hex(byte[] bytes) {
        return HexFormat.of().formatHex(bytes);
    }

    static Path work() {
        return Path.of(System.getProperty("pakto.work", System.getProperty("java.io.tmpdir")));
    }

    static EthernetPacket ether(byte[] dst, int type) {
        EthernetPacket e = new EthernetPacket();
        e.dst_mac = dst;
        e.src_mac = MAC_SRC;
        e.frametype = (short) type;
        return e;
    }

    static EthernetPacket ether(int type) {
        return ether(MAC_DST, type);
    }

    /** An IPv4 header from 127.0.0.1 to 127.0.0.2, TTL 64, no flags. */
    static <T extends IPPacket> T ipv4(T ip, int ethertype) {
        ip.datalink = ether(ethertype);
        ip.version = 4;
        ip.hop_limit = 64;
        ip.src_ip = hex("7f000001");
        ip.dst_ip = hex("7f000002");
        return ip;
    }

    static <T extends IPPacket> T ipv4(T ip) {
        return ipv4(ip, 0x0800);
    }

    /** An IPv6 header from ::1 to ::1, hop limit 64. */
    static <T extends IPPacket> T ipv6(T ip) {
        ip.datalink = ether(0x86DD);
        ip.version = 6;
        ip.hop_limit = 64;
        ip.src_ip = hex("00000000000000000000000000000001");
        ip.dst_ip = hex("00000000000000000000000000000001");
        return ip;
    }

    static DatalinkPacket bareLink() {
        return new DatalinkPacket();
    }

    static byte[] counting(int length, int step) {
        byte[] b = new byte[length];
        for (int i = 0; i < length; i++) b[i] = (byte) (i * step);
        return b;
    }

    /** The loopback device as getDeviceList reports it. */
    static NetworkInterface loopback() {
        for (NetworkInterface device : PaktoCaptor.getDeviceList()) {
            if (device.name.equals("lo")) return device;
        }
        throw new AssertionError("no lo in the device list");
    }

    /** One record of a pcap file. */
    record PcapRecord(long sec, long usec, int caplen, int len, byte[] bytes) {}

    /** Reads a pcap file (either byte order, microsecond time stamps). */
    static List<PcapRecord> readPcap(Path file) throws IOException {
        ByteBuffer b = ByteBuffer.wrap(Files.readAllBytes(file));
        int magic = b.order(ByteOrder.LITTLE_ENDIAN).getInt(0);
        if (magic != 0xa1b2c3d4) b.order(ByteOrder.BIG_ENDIAN);
        assertEquals(0xa1b2c3d4, b.getInt(0), "pcap magic");
        b.position(24);
        List<PcapRecord> records = new ArrayList<>();
        while (b.remaining() >= 16) {
            long sec = b.getInt() & 0xFFFFFFFFL;
            long usec = b.getInt() & 0xFFFFFFFFL;
            int caplen = b.getInt();
            int len = b.getInt();
            byte[] bytes = new byte[caplen];
            b.get(bytes);
            records.add(new PcapRecord(sec, usec, caplen, len, bytes));
        }
        assertEquals(0, b.remaining(), "trailing bytes in " + file);
        return records;
    }

    /** Link type and snapshot length of a pcap file header. */
    static int[] pcapHeader(Path file) throws IOException {
        ByteBuffer b = ByteBuffer.wrap(Files.readAllBytes(file)).order(ByteOrder.LITTLE_ENDIAN);
        if (b.getInt(0) != 0xa1b2c3d4) b.order(ByteOrder.BIG_ENDIAN);
        return new int[] {b.getInt(20), b.getInt(16)};
    }

    /**
     * A capture by libpcap alone, in a helper process: started before the
     * frames are sent, it writes the first {@code count} frames to a file.
     */
    static final class Grab {
        private final Process process;
        final Path file;

        Grab(String device, int count, String filter) throws IOException {
            file = Files.createTempFile(work(), "grab", ".pcap");
            List<String> command = new ArrayList<>(List.of(System.getProperty("pakto.grab"), device,
                    Integer.toString(count), file.toString()));
            if (filter != null) command.add(filter);
            ProcessBuilder builder = new ProcessBuilder(command).redirectError(ProcessBuilder.Redirect.INHERIT);
            builder.environment().remove("LD_PRELOAD");
            process = builder.start();
            BufferedReader out = new BufferedReader(new InputStreamReader(process.getInputStream(),
                    StandardCharsets.US_ASCII));
            assertEquals("ready", out.readLine(), "capture helper did not start");
        }

        /** Waits for the helper and returns the frames it captured. */
        List<PcapRecord> frames() throws IOException, InterruptedException {
            assertTrue(process.waitFor(10, TimeUnit.SECONDS), "capture helper hangs");
            List<PcapRecord> records = readPcap(file);
            assertEquals(0, process.exitValue(), "capture helper missed frames; got " + records.size());
            return records;
        }
    }

    /** Runs a reference tool and returns its standard output lines. */
    static List<String> run(String... command) throws IOException, InterruptedException {
        ProcessBuilder builder = new ProcessBuilder(command);
        // The sanitizer runtime preloaded into the JVM is not for the tools.
        builder.environment().remove("LD_PRELOAD");
        Process p = builder.start();
        byte[] out = p.getInputStream().readAllBytes();
        byte[] err = p.getErrorStream().readAllBytes();
        assertTrue(p.waitFor(60, TimeUnit.SECONDS), String.join(" ", command) + " hangs");
        assertEquals(0, p.exitValue(), String.join(" ", command) + ": " + new String(err, StandardCharsets.UTF_8));
        String text = new String(out, StandardCharsets.UTF_8);
        return text.isEmpty() ? List.of() : List.of(text.split("\n"));
    }

    /** A frame of a packet as libpcap hands it to Java: header bytes then data bytes. */
    static byte[] bytesOf(Packet p) {
        byte[] h = p.header == null ? new byte[0] : p.header;
        byte[] d = p.data == null ? new byte[0] : p.data;
        byte[] all = new byte[h.length + d.length];
        System.arraycopy(h, 0, all, 0, h.length);
        System.arraycopy(d, 0, all, h.length, d.length);
        return all;
    }
}
