import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.stream.Stream;
import pakto.PaktoCaptor;

/**
 * Captors dropped without close give their instance entry and their capture
 * handle back once collected; a closed captor is never released twice.
 * usage: UnclosedCaptors FILE.pcap
 */
public class UnclosedCaptors {
    private static final long WAIT_NANOS = 20_000_000_000L;

    public static void main(String[] args) throws Exception {
        String file = args[0];
        PaktoCaptor.openFile(file).close(); // library loaded, bindings filled
        long baseline = openFiles();

        // Three times as many opens as there are entries: each one past the
        // 255th needs an entry that a dropped captor gave back.
        for (int i = 0; i < 3 * 255; i++) openAndDrop(file);
        long deadline = System.nanoTime() + WAIT_NANOS;
        while (openFiles() > baseline + 2) {
            if (System.nanoTime() > deadline) {
                throw new AssertionError("capture files still open: " + openFiles() + ", at the start " + baseline);
            }
            collect();
        }

        // A captor closed by hand and then dropped must not give back the
        // entry that a later captor holds.
        PaktoCaptor closed = PaktoCaptor.openFile(file);
        closed.close();
        closed.close();
        closed = null;
        try (PaktoCaptor holder = PaktoCaptor.openFile(file)) {
            for (int i = 0; i < 5; i++) collect();
            try (PaktoCaptor other = PaktoCaptor.openFile(file)) {
                check(count(other) > 0, "second captor reads nothing");
            }
            check(count(holder) > 0, "the holder of the entry reads nothing");
        }
        System.out.println("unclosed captors: passed");
    }

    /** Opens a captor and drops it; waits for a collection when the table is full. */
    private static void openAndDrop(String file) throws Exception {
        long deadline = System.nanoTime() + WAIT_NANOS;
        while (true) {
            try {
                PaktoCaptor.openFile(file);
                return;
            } catch (IOException e) {
                if (!e.getMessage().startsWith("All 255 Pakto instances are in use")) throw e;
                if (System.nanoTime() > deadline) throw new AssertionError("no entry came back", e);
                collect();
            }
        }
    }

    private static void collect() throws InterruptedException {
        System.gc();
        Thread.sleep(20);
    }

    private static int count(PaktoCaptor captor) {
        int[] n = {0};
        int result = captor.loopPacket(-1, packet -> n[0]++);
        check(result == 0, "loopPacket returned " + result + ": " + captor.getErrorMessage());
        return n[0];
    }

    private static long openFiles() throws IOException {
        try (Stream<Path> fds = Files.list(Path.of("/proc/self/fd"))) {
            return fds.count();
        }
    }

    private static void check(boolean condition, String message) {
        if (!condition) throw new AssertionError(message);
    }
}
