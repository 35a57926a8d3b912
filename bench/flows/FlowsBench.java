import java.nio.ByteBuffer;
import java.nio.file.Files;
import java.nio.file.Paths;
import pakto.ConversationListener;
import pakto.ConversationSettings;
import pakto.ConversationStatistics;
import pakto.Conversations;
import pakto.FlowRecord;
import pakto.PaktoCaptor;
import pakto.TcpStream;
import pakto.message.DnsMessage;
import pakto.message.HttpExchange;
import pakto.message.MessageListener;
import pakto.message.Messages;
import pakto.message.TlsHandshake;

/**
 * The conversation engine on a capture file.
 *   java FlowsBench speed FILE RUNS   -> "frames/s stream-bytes/s flows": best of
 *       RUNS passes after a warm-up, with a listener that reads every byte
 *   java FlowsBench memory FILE MAX_FLOWS FRAGMENT_MEMORY
 *       -> "peak-rss-mb evictions drops": one pass with those bounds, the
 *       process's peak resident memory at its end
 *   java FlowsBench messages FILE RUNS -> "frames/s messages peak-rss-mb": the same
 *       engine with its HTTP, DNS and TLS analysers, each message read into
 *       its object, best of RUNS passes after a warm-up
 */
public final class FlowsBench {
    private static long bytes;
    private static long sum;
    private static long flows;

    public static void main(String[] args) throws Exception {
        if (args[0].equals("speed")) speed(args[1], Integer.parseInt(args[2]));
        else if (args[0].equals("messages")) messages(args[1], Integer.parseInt(args[2]));
        else memory(args[1], Integer.parseInt(args[2]), Long.parseLong(args[3]));
    }

    private static final ConversationListener COUNTING = new ConversationListener() {
        @Override
        public void streamData(TcpStream stream, int direction, ByteBuffer data) {
            int n = data.remaining();
            for (int i = data.position(); i < data.limit(); i += 64) sum += data.get(i);
            bytes += n;
        }

        @Override
        public void flowEnded(FlowRecord flow) {
            flows++;
        }
    };

    private static void speed(String file, int runs) throws Exception {
        double bestFrames = 0, bestBytes = 0;
        long frames = 0;
        for (int run = 0; run <= runs; run++) {
            bytes = 0;
            flows = 0;
            try (PaktoCaptor captor = PaktoCaptor.openFile(file); Conversations engine = new Conversations(COUNTING)) {
                long start = System.nanoTime();
                int result = engine.run(captor);
                double seconds = (System.nanoTime() - start) / 1e9;
                if (result != 0) throw new IllegalStateException("run returned " + result);
                frames = engine.statistics().frames();
                if (run > 0) {
                    bestFrames = Math.max(bestFrames, frames / seconds);
                    bestBytes = Math.max(bestBytes, bytes / seconds);
                }
            }
        }
        if (sum == 42) System.err.println();  // keeps the reads alive
        System.out.printf("%.0f %.0f %d%n", bestFrames, bestBytes, flows);
    }

    private static long messages;

    private static final MessageListener MESSAGES = new MessageListener() {
        @Override
        public void http(HttpExchange x) {
            messages++;
            sum += x.responseBody().remaining();
        }

        @Override
        public void dns(DnsMessage m) {
            messages++;
            sum += m.answers().size();
        }

        @Override
        public void tls(TlsHandshake h) {
            messages++;
        }
    };

    private static void messages(String file, int runs) throws Exception {
        double best = 0;
        long count = 0;
        ConversationSettings settings = new ConversationSettings()
                .messages(ConversationSettings.HTTP | ConversationSettings.DNS | ConversationSettings.TLS).streamBytes(false);
        for (int run = 0; run <= runs; run++) {
            messages = 0;
            try (PaktoCaptor captor = PaktoCaptor.openFile(file);
                 Conversations engine = new Conversations(new Messages(MESSAGES), settings)) {
                long start = System.nanoTime();
                int result = engine.run(captor);
                double seconds = (System.nanoTime() - start) / 1e9;
                if (result != 0) throw new IllegalStateException("run returned " + result);
                if (run > 0) best = Math.max(best, engine.statistics().frames() / seconds);
                count = messages;
            }
        }
        if (sum == 42) System.err.println();
        System.out.printf("%.0f %d %.1f%n", best, count, peakMegabytes());
    }

    private static double peakMegabytes() throws Exception {
        long peakKb = 0;
        for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
            if (line.startsWith("VmHWM:")) peakKb = Long.parseLong(line.replaceAll("[^0-9]", ""));
        }
        return peakKb / 1024.0;
    }

    private static void memory(String file, int maxFlows, long fragmentMemory) throws Exception {
        ConversationSettings settings = new ConversationSettings().maxFlows(maxFlows).fragmentMemory(fragmentMemory);
        ConversationStatistics s;
        try (PaktoCaptor captor = PaktoCaptor.openFile(file); Conversations engine = new Conversations(COUNTING, settings)) {
            engine.run(captor);
            s = engine.statistics();
        }
        System.out.printf("%.1f %d %d%n", peakMegabytes(), s.flowEvictions() + s.fragmentEvictions(), s.fragmentsDropped());
    }
}
