package pakto;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.net.DatagramPacket;
import java.net.DatagramSocket;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;
import pakto.packet.EthernetPacket;
import pakto.packet.ICMPPacket;
import pakto.packet.Packet;
import pakto.packet.TCPPacket;
import pakto.packet.UDPPacket;

/** Live capture on the loopback interface (needs root); traffic only to 127.0.0.1 and ::1. */
class LiveTest {
    static final int PORT = 47123;

    static PaktoCaptor open(String filter) throws IOException {
        PaktoCaptor c = PaktoCaptor.openDevice("lo", 65535, false, 100);
        c.setFilter(filter, true);
        return c;
    }

    static void sendUdp(String host, int port, String text) throws IOException {
        try (DatagramSocket s = new DatagramSocket()) {
            byte[] b = text.getBytes(StandardCharsets.US_ASCII);
            s.send(new DatagramPacket(b, b.length, InetAddress.getByName(host), port));
        }
    }

    /** Up to `count` packets, reading until a two-second deadline. */
    static List<Packet> collect(PaktoCaptor c, int count) {
        List<Packet> got = new ArrayList<>();
        long deadline = System.nanoTime() + 2_000_000_000L;
        while (got.size() < count && System.nanoTime() < deadline) {
            Packet p = c.getPacket();
            if (p != null) got.add(p);
        }
        return got;
    }

    @Test
    void udpArrivesAndTheFilterRestricts() throws Exception {
        try (PaktoCaptor c = open("udp and dst port " + PORT)) {
            sendUdp("127.0.0.1", PORT + 1, "not this one");
            for (int i = 0; i < 3; i++) sendUdp("127.0.0.1", PORT, "hello " + i);
            List<Packet> got = collect(c, 3);
            assertEquals(3, got.size());
            for (int i = 0; i < 3; i++) {
                UDPPacket u = (UDPPacket) got.get(i);
                assertEquals(PORT, u.dst_port);
                assertArrayEquals(InetAddress.getByName("127.0.0.1").getAddress(), u.src_ip);
                assertEquals("hello " + i, new String(u.data, StandardCharsets.US_ASCII));
                assertEquals(8 + u.data.length, u.udp_length);
                assertTrue(u.datalink instanceof EthernetPacket);
            }
            c.updateStat();
            assertTrue(c.received_packets >= 3, "received " + c.received_packets);
        }
    }

    @Test
    void ipv6AndTcpAndIcmp() throws Exception {
        try (PaktoCaptor c = open("udp and dst port " + PORT)) {
            sendUdp("::1", PORT, "six");
            UDPPacket u = (UDPPacket) collect(c, 1).get(0);
            assertEquals(6, u.version);
            assertEquals("six", new String(u.data, StandardCharsets.US_ASCII));
        }
        try (PaktoCaptor c = open("tcp and dst port " + (PORT + 2) + " and tcp[tcpflags] & tcp-syn != 0");
                ServerSocket server = new ServerSocket(PORT + 2, 1, InetAddress.getByName("127.0.0.1"));
                Socket client = new Socket("127.0.0.1", PORT + 2)) {
            TCPPacket syn = (TCPPacket) collect(c, 1).get(0);
            assertTrue(syn.syn);
            assertTrue(!syn.ack && syn.tcp_option != null, "a SYN carries options (MSS and others)");
            assertEquals(client.getLocalPort(), syn.src_port);
        }
        try (PaktoCaptor c = open("icmp and host 127.0.0.1")) {
            InetAddress.getByName("127.0.0.1").isReachable(1000); // ICMP echo when run as root
            // Other tests may send ICMP on lo as well: look for a request and its reply.
            boolean request = false, reply = false;
            for (Packet p : collect(c, 2)) {
                ICMPPacket icmp = (ICMPPacket) p;
                request |= icmp.type == 8;
                reply |= icmp.type == 0;
            }
            assertTrue(request && reply, "echo request and reply");
        }
    }

    /** A thread that breaks the captor's loop 300 ms after it starts. */
    private static Thread breaker(PaktoCaptor c) {
        return new Thread(() -> {
            try {
                Thread.sleep(300);
            } catch (InterruptedException e) {
                return;
            }
            c.breakLoop();
        });
    }

    @Test
    void breakLoopFromAnotherThreadEndsTheLoop() throws Exception {
        try (PaktoCaptor c = open("udp and dst port 9")) {
            Thread breaker = breaker(c);
            breaker.start();
            assertEquals(-2, c.loopPacket(-1, p -> {}));
            breaker.join();
        }
    }

    /**
     * With nothing to read, getPacket, processPacket and nextBatch give up
     * after the read timeout (the kernel hands over no empty ring block, so
     * the library alone would wait for the next frame).
     */
    @Test
    void theReadTimeoutEndsAnIdleWait() throws Exception {
        try (PaktoCaptor c = open("udp and dst port 9 and src port 1")) {
            FrameBatch batch = new FrameBatch(8, 1 << 16);
            for (int i = 0; i < 3; i++) {
                long start = System.nanoTime();
                switch (i) {
                    case 0: assertNull(c.getPacket()); break;
                    case 1: assertEquals(0, c.processPacket(-1, p -> {})); break;
                    default: assertEquals(0, c.nextBatch(batch)); break;
                }
                long ms = (System.nanoTime() - start) / 1_000_000;
                assertTrue(ms >= 90 && ms < 2000, "call " + i + " waited " + ms + " ms");
            }
        }
    }

    @Test
    void batchesOnLo() throws Exception {
        try (PaktoCaptor c = open("udp and dst port " + (PORT + 3))) {
            for (int i = 0; i < 5; i++) sendUdp("127.0.0.1", PORT + 3, "batch " + i);
            FrameBatch batch = new FrameBatch(16, 1 << 16);
            List<String> got = new ArrayList<>();
            long deadline = System.nanoTime() + 2_000_000_000L;
            while (got.size() < 5 && System.nanoTime() < deadline) {
                int n = c.nextBatch(batch);
                for (int i = 0; i < n; i++) {
                    FrameView v = batch.get(i);
                    assertEquals(PORT + 3, v.destinationPort());
                    assertEquals(0x7F000001, v.ipv4Source());
                    byte[] text = new byte[v.payloadLength()];
                    v.payload().get(text);
                    got.add(new String(text, StandardCharsets.US_ASCII));
                }
            }
            assertEquals(List.of("batch 0", "batch 1", "batch 2", "batch 3", "batch 4"), got);
            // Non-blocking: an empty read returns at once.
            assertEquals(0, c.setNonBlockingMode(true));
            long start = System.nanoTime();
            assertEquals(0, c.nextBatch(batch));
            assertEquals(0, c.loopBatch(-1, batch, b -> {}));
            assertTrue(System.nanoTime() - start < 50_000_000L, "no wait in non-blocking mode");
        }
    }

    @Test
    void breakLoopEndsAWaitingBatchLoop() throws Exception {
        try (PaktoCaptor c = open("udp and dst port 9 and src port 1")) {
            Thread breaker = breaker(c);
            long start = System.nanoTime();
            breaker.start();
            assertEquals(-2, c.loopBatch(-1, new FrameBatch(8, 1 << 16), b -> {}));
            breaker.join();
            assertTrue(System.nanoTime() - start < 2_000_000_000L);
        }
    }

    /** In non-blocking mode an empty read returns null at once. */
    @Test
    void nonBlockingMode() throws Exception {
        try (PaktoCaptor c = open("udp and dst port 9")) {
            assertEquals(0, c.setNonBlockingMode(true));
            assertTrue(c.isNonBlockingMode());
            long start = System.nanoTime();
            assertNull(c.getPacket());
            assertTrue(System.nanoTime() - start < 50_000_000L, "no wait for the read timeout");
            assertEquals(0, c.setNonBlockingMode(false));
            assertTrue(!c.isNonBlockingMode());
        }
    }

    @Test
    void aFileOpenForgetsTheInterfaceNetmask() throws Exception {
        PaktoCaptor live = PaktoCaptor.openDevice("lo", 100, false, 100);
        live.setFilter("ip broadcast", true); // lo's netmask is known
        live.nativeClose();
        assertNull(live.nativeOpenOffline(Captures.path("rows.pcap")));
        IOException e = assertThrows(IOException.class, () -> live.setFilter("ip broadcast", true));
        assertTrue(e.getMessage().contains("netmask"), e.getMessage());
        live.close();
    }

    @Test
    void captorsAndSendersShareTheInstanceTable() throws Exception {
        String busy = "Another Pakto instance is being used.";
        try (PaktoCaptor c = PaktoCaptor.openFile(Captures.path("rows.pcap"))) {
            assertEquals(busy, new PaktoSender(c.ID).nativeOpenDevice("lo"));
            assertEquals(80, c.getPacket().caplen, "the capture is undisturbed");
        }
        try (PaktoSender s = PaktoSender.openDevice("lo")) {
            PaktoCaptor c = new PaktoCaptor(s.ID);
            assertEquals(busy, c.nativeOpenOffline(Captures.path("rows.pcap")));
            assertEquals(busy, c.nativeOpenLive("lo", 100, 0, 10));
        }
    }

    @Test
    void unknownInterface() {
        IOException e = assertThrows(IOException.class, () -> PaktoCaptor.openDevice("nosuchif0", 100, false, 100));
        assertTrue(!e.getMessage().isEmpty());
    }
}
