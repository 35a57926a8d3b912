import pakto.PaktoCaptor;
import pakto.packet.Packet;

/**
 * Packets per second that loopPacket delivers to a Java receiver from a
 * capture file, best of RUNS passes after a warm-up pass; also the heap in
 * use after each pass, to show that memory stays flat.
 */
public final class DeliveryBench {
    private static long frames;
    private static long bytes;

    public static void main(String[] args) throws Exception {
        String file = args[0];
        int runs = Integer.parseInt(args[1]);
        double best = 0;
        long heapFirst = -1, heapLast = 0;
        for (int run = 0; run <= runs; run++) {
            frames = 0;
            bytes = 0;
            try (PaktoCaptor captor = PaktoCaptor.openFile(file)) {
                long start = System.nanoTime();
                int result = captor.loopPacket(-1, DeliveryBench::receive);
                double seconds = (System.nanoTime() - start) / 1e9;
                if (result != 0) throw new IllegalStateException("loopPacket returned " + result);
                if (run > 0) best = Math.max(best, frames / seconds);
            }
            System.gc();
            long heap = Runtime.getRuntime().totalMemory() - Runtime.getRuntime().freeMemory();
            if (run == 1) heapFirst = heap;
            heapLast = heap;
        }
        System.out.printf("%.0f %d %d %d%n", best, frames, heapFirst, heapLast);
    }

    private static void receive(Packet packet) {
        frames++;
        bytes += packet.header.length + packet.data.length;
    }
}
