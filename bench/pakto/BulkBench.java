import java.lang.management.ManagementFactory;
import pakto.FrameBatch;
import pakto.FrameView;
import pakto.PaktoCaptor;

/**
 * Frames per second of the bulk path (loopBatch into a FrameBatch) from a
 * capture file, with a receiver that reads the source and destination
 * addresses, ports and length of every frame; best of RUNS passes after a
 * warm-up pass. Also the bytes this thread allocated over the last pass.
 *   java BulkBench FILE RUNS   -> prints "frames/s allocated-bytes"
 */
public final class BulkBench {
    private static long frames;
    private static long sum;

    public static void main(String[] args) throws Exception {
        String file = args[0];
        int runs = Integer.parseInt(args[1]);
        com.sun.management.ThreadMXBean threads = (com.sun.management.ThreadMXBean) ManagementFactory.getThreadMXBean();
        long self = Thread.currentThread().getId();
        FrameBatch batch = new FrameBatch(1024, 1 << 20);
        double best = 0;
        long allocated = 0;
        for (int run = 0; run <= runs; run++) {
            frames = 0;
            try (PaktoCaptor captor = PaktoCaptor.openFile(file)) {
                long before = threads.getThreadAllocatedBytes(self);
                long start = System.nanoTime();
                int result = captor.loopBatch(-1, batch, BulkBench::receive);
                double seconds = (System.nanoTime() - start) / 1e9;
                allocated = threads.getThreadAllocatedBytes(self) - before;
                if (result != 0) throw new IllegalStateException("loopBatch returned " + result);
                if (run > 0) best = Math.max(best, frames / seconds);
            }
        }
        if (sum == 42) System.err.println();  // keeps the reads alive
        System.out.printf("%.0f %d%n", best, allocated);
    }

    private static void receive(FrameBatch batch) {
        int n = batch.size();
        for (int i = 0; i < n; i++) {
            FrameView v = batch.get(i);
            long s = v.ipv4Source() + v.ipv4Destination() + v.ipv6SourceLow() + v.ipv6DestinationLow()
                    + v.sourcePort() + v.destinationPort() + v.wireLength();
            sum += s;
        }
        frames += n;
    }
}
