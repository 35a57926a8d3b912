package pakto;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static pakto.Netns.number;
import static pakto.Netns.send;
import static pakto.Netns.udp;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeMap;
import java.util.TreeSet;
import org.junit.jupiter.api.Test;
import pakto.packet.UDPPacket;

/**
 * A group of captors sharing veth1's frames (kernel fan-out), read on their
 * own threads; runs in a namespace of its own (in_netns.sh).
 */
class FanoutTest {
    static final int PORT = 7100;

    /** Starts the group; each captor's frame numbers land in its own list. */
    static List<List<Integer>> start(CaptorGroup g) {
        List<List<Integer>> seen = new ArrayList<>();
        for (int i = 0; i < g.captors().size(); i++) seen.add(Collections.synchronizedList(new ArrayList<>()));
        g.start(i -> batch -> {
            for (int f = 0; f < batch.size(); f++) seen.get(i).add(number(batch.get(f)));
        });
        return seen;
    }

    static int total(List<List<Integer>> seen) {
        return seen.stream().mapToInt(List::size).sum();
    }

    static void waitFor(List<List<Integer>> seen, int count) throws InterruptedException {
        for (long end = System.nanoTime() + 3_000_000_000L; total(seen) < count && System.nanoTime() < end; ) Thread.sleep(20);
    }

    static CaptorGroup open(int captors, FanoutMode mode) throws Exception {
        CaptorGroup g = CaptorGroup.open(new LiveOptions("veth1").timeoutMs(50), captors, mode, true);
        for (PaktoCaptor c : g.captors()) c.setFilter("udp dst portrange " + PORT + "-" + (PORT + 99), true);
        return g;
    }

    /** Every frame sent reaches exactly one captor; the counters add up. */
    @Test
    void eachFrameIsCapturedOnceAcrossTheGroup() throws Exception {
        for (FanoutMode mode : FanoutMode.values()) {
            try (CaptorGroup g = open(3, mode)) {
                g.stop(); // not started: nothing to stop, and nothing that would end the start below
                List<List<Integer>> seen = start(g);
                List<UDPPacket> frames = new ArrayList<>();
                for (int i = 0; i < 600; i++) frames.add(udp(1 + i % 50, 6000 + i, 2, PORT + i % 7, i));
                send("veth0", frames);
                waitFor(seen, 600);
                Thread.sleep(100); // a duplicate would come late
                g.stop();
                List<Integer> all = new ArrayList<>();
                seen.forEach(all::addAll);
                Collections.sort(all);
                List<Integer> expected = new ArrayList<>();
                for (int i = 0; i < 600; i++) expected.add(i);
                assertEquals(expected, all, mode.toString());
                if (mode == FanoutMode.LOAD_BALANCE) {
                    for (List<Integer> s : seen) assertEquals(200, s.size(), "round robin");
                }
                if (mode == FanoutMode.HASH) {
                    for (List<Integer> s : seen) assertTrue(!s.isEmpty(), "50 flows over 3 captors");
                }
                CaptureStatistics stats = g.statistics();
                assertEquals(600, stats.received(), mode.toString());
                assertEquals(0, stats.droppedByKernel());
                for (int i = 0; i < 3; i++) assertEquals(-2, g.result(i));
            }
        }
    }

    /** With the hash mode both directions of each connection reach the same captor. */
    @Test
    void hashModeKeepsConnectionsWhole() throws Exception {
        try (CaptorGroup g = open(4, FanoutMode.HASH)) {
            for (PaktoCaptor c : g.captors()) c.setFilter("udp", true);
            List<List<Integer>> seen = start(g);
            List<UDPPacket> frames = new ArrayList<>();
            // Connection k: 10.9.0.k:(6000+k) <-> 10.9.1.k:(PORT+k), frames 10k..10k+9, alternating direction.
            for (int k = 0; k < 40; k++) {
                for (int j = 0; j < 10; j++) {
                    frames.add(j % 2 == 0 ? udp(k, 6000 + k, 256 + k, PORT + k % 50, 10 * k + j)
                            : udp(256 + k, PORT + k % 50, k, 6000 + k, 10 * k + j));
                }
            }
            send("veth0", frames);
            waitFor(seen, 400);
            g.stop();
            assertEquals(400, total(seen));
            Map<Integer, Set<Integer>> captorsOf = new TreeMap<>();
            for (int i = 0; i < seen.size(); i++) {
                for (int n : seen.get(i)) captorsOf.computeIfAbsent(n / 10, k -> new TreeSet<>()).add(i);
            }
            for (Map.Entry<Integer, Set<Integer>> e : captorsOf.entrySet()) {
                assertEquals(1, e.getValue().size(), "connection " + e.getKey() + " on captors " + e.getValue());
            }
        }
    }

    /** stop from another thread ends every captor's waiting loop; the closed group refuses. */
    @Test
    void aGroupStoppedFromAnotherThread() throws Exception {
        CaptorGroup g = CaptorGroup.open(new LiveOptions("veth1").timeoutMs(0), 2, FanoutMode.HASH, false);
        start(g);
        Thread stopper = new Thread(() -> {
            try {
                Thread.sleep(200);
                g.stop();
            } catch (InterruptedException e) {
                throw new AssertionError(e);
            }
        });
        long begin = System.nanoTime();
        stopper.start();
        stopper.join(5000);
        assertTrue(!stopper.isAlive() && System.nanoTime() - begin < 3_000_000_000L, "stopped");
        assertEquals(-2, g.result(0));
        assertEquals(-2, g.result(1));
        g.close();
        g.close();
        assertThrows(IllegalStateException.class, g::statistics);
        assertThrows(IllegalStateException.class, () -> g.start(i -> b -> {}));
        assertThrows(IllegalStateException.class, () -> g.captors().get(0).statistics());
    }
}
