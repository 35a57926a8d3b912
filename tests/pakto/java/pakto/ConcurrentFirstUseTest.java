package pakto;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import org.junit.jupiter.api.Test;

/**
 * Runs in a JVM of its own, so that these opens are the first: threads that
 * meet in the binding set-up must all see the finished cache.
 */
class ConcurrentFirstUseTest {
    @Test
    void threadsOpeningAtOnceAllDecode() throws Exception {
        final int threads = 8;
        CyclicBarrier start = new CyclicBarrier(threads);
        ExecutorService pool = Executors.newFixedThreadPool(threads);
        try {
            List<Future<Integer>> results = new ArrayList<>();
            for (int t = 0; t < threads; t++) {
                results.add(pool.submit(() -> {
                    start.await();
                    int[] tcpOptions = {0};
                    try (PaktoCaptor c = PaktoCaptor.openFile(Captures.path("rows.pcap"))) {
                        int[] count = {0};
                        c.loopPacket(-1, p -> {
                            count[0]++;
                            if (p instanceof pakto.packet.TCPPacket && ((pakto.packet.TCPPacket) p).tcp_option != null) {
                                tcpOptions[0]++;
                            }
                        });
                        return count[0] * 100 + tcpOptions[0];
                    }
                }));
            }
            for (Future<Integer> r : results) assertEquals(25 * 100 + 1, r.get());
        } finally {
            pool.shutdown();
        }
    }
}
