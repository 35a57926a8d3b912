package pakto;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.net.DatagramPacket;
import java.net.DatagramSocket;
import java.net.InetAddress;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import pakto.packet.EthernetPacket;
import pakto.packet.UDPPacket;

/**
 * Helpers of the tests that run in a network namespace of their own (made by
 * in_netns.sh): lo up, and a veth pair veth0 to veth1 with nothing else on it.
 */
final class Netns {
    private Netns() {}

    static final byte[] MAC0 = {2, 0, 0, 0, 0, 1}, MAC1 = {2, 0, 0, 0, 0, 2};

    /** A UDP frame from 10.9.a.b:sport to 10.9.c.d:dport with the payload "n". */
    static UDPPacket udp(int from, int sport, int to, int dport, int n) {
        EthernetPacket ether = new EthernetPacket();
        ether.src_mac = MAC0;
        ether.dst_mac = MAC1;
        ether.frametype = EthernetPacket.ETHERTYPE_IP;
        UDPPacket u = new UDPPacket();
        u.datalink = ether;
        u.version = 4;
        u.hop_limit = 64;
        u.src_ip = new byte[] {10, 9, (byte) (from >> 8), (byte) from};
        u.dst_ip = new byte[] {10, 9, (byte) (to >> 8), (byte) to};
        u.src_port = sport;
        u.dst_port = dport;
        u.data = Integer.toString(n).getBytes();
        return u;
    }

    /** Sends the frames out of the device. */
    static void send(String device, List<UDPPacket> frames) throws IOException {
        try (PaktoSender s = PaktoSender.openDevice(device)) {
            assertEquals(frames.size(), s.sendPackets(frames));
        }
    }

    /** The payload of a frame sent by udp(), as its number. */
    static int number(FrameView v) {
        byte[] b = new byte[v.payloadLength()];
        v.payload().get(b);
        return Integer.parseInt(new String(b));
    }

    /** Frames read until `count` or two seconds without one. */
    static List<Integer> collect(PaktoCaptor c, int count) {
        List<Integer> got = new ArrayList<>();
        FrameBatch batch = new FrameBatch(256, 1 << 20);
        long deadline = System.nanoTime() + 2_000_000_000L;
        while (got.size() < count && System.nanoTime() < deadline) {
            int n = c.nextBatch(batch);
            for (int i = 0; i < n; i++) got.add(number(batch.get(i)));
            if (n > 0) deadline = System.nanoTime() + 2_000_000_000L;
        }
        return got;
    }

    static void sendUdp(int port, int count) throws IOException {
        try (DatagramSocket s = new DatagramSocket()) {
            for (int i = 0; i < count; i++) {
                byte[] b = Integer.toString(i).getBytes();
                s.send(new DatagramPacket(b, b.length, InetAddress.getByName("127.0.0.1"), port));
            }
        }
    }

    /** Sizes of this process's mappings of packet sockets' rings, in bytes. */
    static long ringBytes() throws IOException {
        long total = 0;
        for (String line : Files.readAllLines(Path.of("/proc/self/maps"))) {
            if (!line.contains("socket:[")) continue;
            String[] range = line.substring(0, line.indexOf(' ')).split("-");
            total += Long.parseUnsignedLong(range[1], 16) - Long.parseUnsignedLong(range[0], 16);
        }
        return total;
    }

    /** The time stamps (seconds * 1e9 + nanoseconds) of a nanosecond pcap file. */
    static List<Long> nanoStamps(Path file) throws IOException {
        ByteBuffer b = ByteBuffer.wrap(Files.readAllBytes(file)).order(ByteOrder.LITTLE_ENDIAN);
        assertEquals(0xa1b23c4d, b.getInt(0), "a nanosecond pcap file in this host's order");
        List<Long> stamps = new ArrayList<>();
        for (int at = 24; at + 16 <= b.limit(); at += 16 + b.getInt(at + 8)) {
            stamps.add((b.getInt(at) & 0xFFFFFFFFL) * 1_000_000_000L + b.getInt(at + 4));
        }
        return stamps;
    }

    static void assertNoWarning(PaktoCaptor c) {
        assertNull(c.activationWarning());
    }
}
