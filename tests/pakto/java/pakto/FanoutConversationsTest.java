package pakto;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.BufferedReader;
import java.io.ByteArrayOutputStream;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * One Conversations engine per captor of a group on veth1, fed real TCP
 * connections to a peer in another namespace (in_netns.sh --peer), which
 * sends back every byte inverted (tcp_peer.py).
 */
class FanoutConversationsTest {
    static final String PEER = "10.9.200.1";
    static final int PORT = 7300, CAPTORS = 3, CONNECTIONS = 16;

    static Process peer;

    @BeforeAll
    static void startPeer() throws Exception {
        String ns = System.getenv("PAKTO_PEER_NS");
        assertNotNull(ns, "run by in_netns.sh --peer");
        peer = new ProcessBuilder("ip", "netns", "exec", ns, "/usr/bin/python3", System.getProperty("pakto.tcp_peer"),
                PEER, Integer.toString(PORT)).redirectError(ProcessBuilder.Redirect.INHERIT).start();
        String line = new BufferedReader(new InputStreamReader(peer.getInputStream())).readLine();
        assertEquals("ready", line, "the peer's first line");
    }

    @AfterAll
    static void stopPeer() throws Exception {
        if (peer == null) return;
        peer.getOutputStream().close();  // its standard input ends: it exits
        if (!peer.waitFor(3, TimeUnit.SECONDS)) peer.destroyForcibly();
    }

    /** One connection: what the client sent and what it got back. */
    record Connection(int port, byte[] sent, byte[] received) {}

    /** What one engine delivered, by the client's port. */
    static final class Streams implements ConversationListener {
        final Map<Integer, ByteArrayOutputStream[]> bytes = new HashMap<>();
        final Map<Integer, Long> gaps = new HashMap<>();
        final Map<Integer, EndReason> ends = new HashMap<>();
        final AtomicInteger finished;

        Streams(AtomicInteger finished) {
            this.finished = finished;
        }

        /** Picked up midway, A may be the peer. */
        static int clientPort(TcpStream s) {
            return s.portA() == PORT ? s.portB() : s.portA();
        }

        @Override
        public void streamStarted(TcpStream s) {
            ByteArrayOutputStream[] both = {new ByteArrayOutputStream(), new ByteArrayOutputStream()};
            bytes.put(clientPort(s), both);
            s.attach(both);
        }

        @Override
        public void streamData(TcpStream s, int direction, ByteBuffer data) {
            byte[] b = new byte[data.remaining()];
            data.get(b);
            ((ByteArrayOutputStream[]) s.attachment())[direction].writeBytes(b);
        }

        @Override
        public void streamGap(TcpStream s, int direction, long length) {
            gaps.merge(clientPort(s), length, Long::sum);
        }

        @Override
        public void streamEnded(TcpStream s, EndReason reason) {
            ends.put(clientPort(s), reason);
            if (reason == EndReason.FIN) finished.incrementAndGet();
        }
    }

    /** Connection k to the peer: its bytes out, all at once, while it reads the answer. */
    static Connection connect(int k) throws Exception {
        byte[] sent = new byte[1000 + 7919 * k];
        new Random(k).nextBytes(sent);
        try (Socket s = new Socket()) {
            s.connect(new InetSocketAddress(PEER, PORT), 3000);
            s.setSoTimeout(5000);
            Thread writer = new Thread(() -> {
                try {
                    OutputStream out = s.getOutputStream();
                    out.write(sent);
                    s.shutdownOutput();
                } catch (Exception e) {
                    throw new AssertionError(e);
                }
            });
            writer.start();
            byte[] received = s.getInputStream().readAllBytes();
            writer.join();
            return new Connection(s.getLocalPort(), sent, received);
        }
    }

    /**
     * Runs the connections, all at once, through a group of CAPTORS with an
     * engine each; returns the engines' streams (engines finished).
     */
    static List<Streams> capture(FanoutMode mode, List<Connection> connections) throws Exception {
        AtomicInteger finished = new AtomicInteger();
        List<Streams> seen = new ArrayList<>();
        Conversations[] engines = new Conversations[CAPTORS];
        try {
            for (int i = 0; i < CAPTORS; i++) {
                seen.add(new Streams(finished));
                engines[i] = new Conversations(seen.get(i));
            }
            LiveOptions options = new LiveOptions("veth1").timeoutMs(50).bufferBytes(8 << 20);
            try (CaptorGroup g = CaptorGroup.open(options, CAPTORS, mode, true)) {
                for (PaktoCaptor c : g.captors()) c.setFilter("tcp port " + PORT, true);
                g.start(i -> engines[i]::feed);
                ExecutorService pool = Executors.newFixedThreadPool(CONNECTIONS);
                try {
                    List<Future<Connection>> running = new ArrayList<>();
                    for (int k = 0; k < CONNECTIONS; k++) {
                        final int n = k;
                        running.add(pool.submit(() -> connect(n)));
                    }
                    for (Future<Connection> f : running) connections.add(f.get());
                } finally {
                    pool.shutdown();
                }
                // Split connections may never end in any engine: there a short wait only.
                long end = System.nanoTime() + (mode == FanoutMode.HASH ? 3_000_000_000L : 300_000_000L);
                while (finished.get() < CONNECTIONS && System.nanoTime() < end) Thread.sleep(20);
                g.stop();
                for (Conversations c : engines) c.finish();
                assertEquals(0, g.statistics().droppedByKernel(), mode + ": frames dropped");
            }
        } finally {
            for (Conversations c : engines) if (c != null) c.close();
        }
        return seen;
    }

    /** The engines that saw a stream of the connection. */
    static List<Integer> enginesOf(List<Streams> seen, Connection c) {
        List<Integer> engines = new ArrayList<>();
        for (int i = 0; i < seen.size(); i++) if (seen.get(i).bytes.containsKey(c.port)) engines.add(i);
        return engines;
    }

    /**
     * Hash mode: every connection is one stream in one engine, its bytes in
     * both directions whole and as sent; the connections spread over more
     * than one engine.
     */
    @Test
    void hashModeGivesEachEngineWholeConnections() throws Exception {
        List<Connection> connections = new ArrayList<>();
        List<Streams> seen = capture(FanoutMode.HASH, connections);
        int used = 0;
        for (Streams s : seen) if (!s.bytes.isEmpty()) used++;
        assertTrue(used > 1, "connections spread over " + used + " engine(s)");
        for (Streams s : seen) assertTrue(s.gaps.isEmpty(), "gaps " + s.gaps);
        for (Connection c : connections) {
            byte[] inverted = c.sent.clone();
            for (int i = 0; i < inverted.length; i++) inverted[i] = (byte) ~inverted[i];
            assertArrayEquals(inverted, c.received, "the peer's answer on port " + c.port);
            List<Integer> engines = enginesOf(seen, c);
            assertEquals(1, engines.size(), "engines with the stream of port " + c.port + ": " + engines);
            Streams s = seen.get(engines.get(0));
            ByteArrayOutputStream[] both = s.bytes.get(c.port);
            assertArrayEquals(c.sent, both[TcpStream.A_TO_B].toByteArray(), "client to peer, port " + c.port);
            assertArrayEquals(c.received, both[TcpStream.B_TO_A].toByteArray(), "peer to client, port " + c.port);
            assertEquals(EndReason.FIN, s.ends.get(c.port), "port " + c.port);
        }
        assertEquals(CONNECTIONS, seen.stream().mapToInt(s -> s.bytes.size()).sum(), "streams of other ports");
    }

    /** Load-balance mode, by contrast, deals a connection's frames out to several engines. */
    @Test
    void loadBalanceModeSplitsConnections() throws Exception {
        List<Connection> connections = new ArrayList<>();
        List<Streams> seen = capture(FanoutMode.LOAD_BALANCE, connections);
        long split = connections.stream().filter(c -> enginesOf(seen, c).size() > 1).count();
        assertTrue(split > 0, "no connection split over engines");
        assertTrue(seen.stream().anyMatch(s -> !s.gaps.isEmpty()), "halves of connections without gaps");
    }
}
