package pakto.tool;

import java.io.IOException;
import java.io.PrintWriter;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import pakto.ConversationListener;
import pakto.ConversationSettings;
import pakto.Conversations;
import pakto.EndReason;
import pakto.FlowRecord;
import pakto.GapReason;
import pakto.PaktoCaptor;
import pakto.TcpStream;

/**
 * Prints one TCP stream of a capture file as tshark's "follow" does, or
 * writes every stream's two directions to files: follow -r FILE
 * (--stream N | FILTER...) [--ascii | --raw], or follow -r FILE -w DIR
 * [FILTER...]. The engine is always fed every frame, so that streams carry
 * tshark's numbers; a filter only chooses which streams are shown: those of
 * the TCP conversations of the frames it passes, found in a first,
 * flows-only pass over the filtered frames.
 */
public final class Follow {
    private static final String USAGE =
            "usage: NAME -r FILE (--stream N | [--] FILTER EXPRESSION...) [--ascii | --raw] [BOUNDS]\n"
            + "       NAME -r FILE -w DIR [[--] FILTER EXPRESSION...] [BOUNDS]\n"
            + "       NAME --help | --version\n"
            + "  -r FILE     read packets from a pcap capture file\n"
            + "  --stream N  the TCP stream to print: 0, 1, ... in the order of first frames,\n"
            + "              as tshark numbers tcp.stream\n"
            + "  FILTER      instead: the first stream with a frame that the filter passes\n"
            + "              (streams are numbered over the whole capture all the same)\n"
            + "  --ascii     A's bytes, then B's indented by a tab, as text, bytes other than\n"
            + "              printable ASCII, LF and CR as dots (the default)\n"
            + "  --raw       the same, as hex\n"
            + "  -w DIR      write every stream N (with a filter: each with a frame it passes)\n"
            + "              to DIR/tcp-N-a.bin (the bytes A sent) and DIR/tcp-N-b.bin (the\n"
            + "              bytes B sent), each byte at its stream offset: no bytes are held\n"
            + "BOUNDS, the engine's (-w holds no bytes, only the ranges it wrote ahead; follow's\n"
            + "idle timeout is 0 unless given, as tshark never ends a stream for a pause):\n"
            + "BOUNDS_USAGE\n"
            + "A is the source of the stream's first frame. Missing bytes show as tshark shows\n"
            + "them, \"[N bytes missing in capture file]\" (or why they were skipped), and are\n"
            + "named on standard error; with -w they are a hole of zeros at their offset.";
    private static final String RULE = "===================================================================";

    private Follow() {}

    /**
     * Runs the tool and exits with its status.
     *
     * @param args the command line
     */
    public static void main(String[] args) {
        System.exit(run(args));
    }

    static int run(String[] args) {
        String program = ToolSupport.program("follow");
        String usage = USAGE.replace("NAME", program).replace("BOUNDS_USAGE\n", ToolSupport.BOUNDS_USAGE + "\n");
        String file = null, dir = null;
        long wanted = -1;
        boolean raw = false, ascii = false;
        // No idle end by default: tshark's streams go on however long they pause.
        ConversationSettings settings = new ConversationSettings().idleTimeout(java.time.Duration.ZERO);
        ToolSupport.Arguments line = new ToolSupport.Arguments(args);
        StringBuilder filter = line.filter;
        try {
            for (String a; (a = line.nextOption()) != null; ) {
                switch (a) {
                    case "-r": file = line.value(a); break;
                    case "-w": dir = line.value(a); break;
                    case "--stream": wanted = ToolSupport.number(line.value(a), a); break;
                    case "--raw": raw = true; break;
                    case "--ascii": ascii = true; break;
                    default:
                        if (ToolSupport.boundOption(a, line, settings)) break;
                        return ToolSupport.otherOption(a, program, usage);
                }
            }
            if (file == null) throw new ToolSupport.UsageError("give -r FILE");
            if (raw && ascii) throw new ToolSupport.UsageError("give one of --ascii and --raw");
            if (dir != null && (wanted >= 0 || raw || ascii)) {
                throw new ToolSupport.UsageError("-w DIR writes every stream: no --stream, --ascii or --raw with it");
            }
            if (dir == null && (wanted >= 0) == (filter.length() > 0)) {
                throw new ToolSupport.UsageError("give exactly one of --stream N and a filter");
            }
        } catch (ToolSupport.UsageError e) {
            return ToolSupport.usageError(program, e);
        }
        try {
            List<FlowRecord> passed = filter.length() > 0 ? filtered(file, filter.toString(), settings) : null;
            if (dir != null) {
                try (PaktoCaptor captor = PaktoCaptor.openFile(file)) {
                    return writeAll(program, captor, file, Paths.get(dir), settings.placeAhead(true), passed);
                }
            }
            if (passed != null) {
                if (passed.isEmpty()) {
                    System.err.println(program + ": " + file + ": no TCP stream passes the filter");
                    return 1;
                }
                wanted = streamOf(file, passed.get(0), settings);
            }
            try (PaktoCaptor captor = PaktoCaptor.openFile(file)) {
                return print(program, captor, file, wanted, raw, settings);
            }
        } catch (IOException e) {
            System.err.println(ToolSupport.inputFailure(program, file, e.getMessage()));
            return 1;
        }
    }

    /** The TCP conversations of the frames that the filter passes, in the order of their first frames. */
    private static List<FlowRecord> filtered(String file, String filter, ConversationSettings settings) throws IOException {
        List<FlowRecord> tcp = new ArrayList<>();
        try (PaktoCaptor captor = PaktoCaptor.openFile(file)) {
            captor.setFilter(filter, true);
            runFlows(captor, file, settings, f -> {
                if (f.protocol() == 6) tcp.add(f.copy());
            });
        }
        tcp.sort(java.util.Comparator.comparingLong(FlowRecord::firstFrame));
        return tcp;
    }

    /** The number of the stream that held the first frame of {@code flow}, among all the frames. */
    private static long streamOf(String file, FlowRecord flow, ConversationSettings settings) throws IOException {
        long[] best = {-1, Long.MIN_VALUE};
        long at = time(flow.startSeconds(), flow.startNanos());
        try (PaktoCaptor captor = PaktoCaptor.openFile(file)) {
            runFlows(captor, file, settings, f -> {
                long start = time(f.startSeconds(), f.startNanos());
                if (f.protocol() == 6 && sameEndpoints(f, flow) && start <= at && start >= best[1]) {
                    best[0] = f.stream();
                    best[1] = start;
                }
            });
        }
        return best[0];
    }

    private static void runFlows(PaktoCaptor captor, String file, ConversationSettings settings,
                                 java.util.function.Consumer<FlowRecord> each) throws IOException {
        ConversationListener listener = new ConversationListener() {
            @Override
            public void flowEnded(FlowRecord f) {
                each.accept(f);
            }
        };
        try (Conversations engine = new Conversations(listener, settings.copy().streams(false))) {
            if (engine.run(captor) == -1) throw new IOException(captor.getErrorMessage());
        }
    }

    static long time(long seconds, long nanos) {
        return seconds * 1_000_000_000L + nanos;
    }

    private static boolean sameEndpoints(FlowRecord f, FlowRecord g) {
        return f.portA() == g.portA() && f.portB() == g.portB() && f.addressTextA().equals(g.addressTextA())
                        && f.addressTextB().equals(g.addressTextB())
                || f.portA() == g.portB() && f.portB() == g.portA() && f.addressTextA().equals(g.addressTextB())
                        && f.addressTextB().equals(g.addressTextA());
    }

    /** Whether stream {@code s}, from its first to its last frame, had a frame of one of {@code passed}. */
    private static boolean passes(TcpStream s, List<FlowRecord> passed, boolean ended) {
        long first = time(s.firstSeconds(), s.firstNanos()), last = time(s.lastSeconds(), s.lastNanos());
        for (FlowRecord f : passed) {
            if (f.portA() + f.portB() != s.portA() + s.portB()) continue;
            boolean same = f.portA() == s.portA() && f.addressTextA().equals(s.addressTextA())
                            && f.portB() == s.portB() && f.addressTextB().equals(s.addressTextB())
                    || f.portA() == s.portB() && f.addressTextA().equals(s.addressTextB())
                            && f.portB() == s.portA() && f.addressTextB().equals(s.addressTextA());
            if (same && time(f.lastSeconds(), f.lastNanos()) >= first
                    && (!ended || time(f.startSeconds(), f.startNanos()) <= last)) {
                return true;
            }
        }
        return false;
    }

    /** Prints stream {@code wanted} as tshark's follow,tcp,ascii or follow,tcp,raw. */
    private static int print(String program, PaktoCaptor captor, String file, long wanted, boolean raw,
                             ConversationSettings settings) {
        PrintWriter out = new PrintWriter(ToolOutput.stdout());
        boolean[] found = {false};
        List<String> gaps = new ArrayList<>();
        byte[] chunk = new byte[1 << 16];
        ConversationListener listener = new ConversationListener() {
            @Override
            public void streamStarted(TcpStream s) {
                if (s.number() != wanted) return;
                found[0] = true;
                out.println();
                out.println(RULE);
                out.println("Follow: tcp," + (raw ? "raw" : "ascii"));
                out.println("Filter: tcp.stream eq " + wanted);
                out.println("Node 0: " + endpoint(s, true));
                out.println("Node 1: " + endpoint(s, false));
            }

            @Override
            public void streamData(TcpStream s, int direction, ByteBuffer data) {
                if (s.number() != wanted) return;
                int n = data.remaining();
                data.get(chunk, 0, n);
                run(direction, chunk, n);
            }

            /** One run of bytes as tshark prints it: hex, or its length and its text. */
            private void run(int direction, byte[] bytes, int n) {
                String indent = direction == TcpStream.B_TO_A ? "\t" : "";
                if (raw) {
                    StringBuilder hex = new StringBuilder(indent);
                    for (int i = 0; i < n; i++) hex.append(Character.forDigit((bytes[i] >> 4) & 0xF, 16))
                            .append(Character.forDigit(bytes[i] & 0xF, 16));
                    out.println(hex);
                } else {
                    out.println(indent + n);
                    StringBuilder text = new StringBuilder(n);
                    for (int i = 0; i < n; i++) {
                        int c = bytes[i] & 0xFF;
                        // As tshark: a tab is a dot too.
                        text.append(c == '\n' || c == '\r' || (c >= 0x20 && c < 0x7F) ? (char) c : '.');
                    }
                    out.println(text);
                }
                if (out.checkError()) captor.breakLoop();  // a closed pipe ends the reading quietly
            }

            @Override
            public void streamGap(TcpStream s, int direction, long bytes, GapReason reason) {
                if (s.number() != wanted) return;
                gaps.add(program + ": stream " + wanted + ": " + gapText(bytes, reason, direction));
                if (reason == GapReason.CUT) return;  // tshark runs the captured parts of cut segments together
                // In the stream, as tshark puts it: the line and a NUL.
                byte[] text = (reason.describe(bytes) + "\0").getBytes(java.nio.charset.StandardCharsets.US_ASCII);
                run(direction, text, text.length);
            }

            @Override
            public void streamEnded(TcpStream s, EndReason reason) {
                if (s.number() != wanted) return;
                out.println(RULE);
                out.flush();
                captor.breakLoop();  // nothing more to print
            }
        };
        try (Conversations engine = new Conversations(listener, settings)) {
            int result = ToolSupport.run(captor, engine, out::flush);
            if (result == -1) {
                System.err.println(ToolSupport.inputFailure(program, file, captor.getErrorMessage()));
                return 1;
            }
        }
        if (!found[0]) {
            System.err.println(program + ": " + file + ": no TCP stream " + wanted);
            return 1;
        }
        for (String g : gaps) System.err.println(g);
        return 0;
    }

    /** A gap on standard error: its bytes, why, and its direction. */
    static String gapText(long bytes, GapReason reason, int direction) {
        String why;
        switch (reason) {
            case HOLD_LIMIT: why = " bytes skipped, hold limit reached "; break;
            case HELD_TOTAL: why = " bytes skipped, total hold limit reached "; break;
            case CUT: why = " bytes cut by the snapshot length "; break;
            default: why = " bytes missing "; break;
        }
        return bytes + why + (direction == 0 ? "A>B" : "B>A");
    }

    static String endpoint(TcpStream s, boolean a) {
        return a ? Flows.endpoint(s.addressTextA(), s.portA(), true) : Flows.endpoint(s.addressTextB(), s.portB(), true);
    }

    /**
     * Writes each stream's directions beside their final names, each byte at
     * its stream offset as the engine places it (nothing held), and renames
     * them at the stream's end; a few files stay open at a time. With a
     * filter, only the streams of the conversations in {@code passed}.
     */
    private static int writeAll(String program, PaktoCaptor captor, String file, Path dir, ConversationSettings settings,
                                List<FlowRecord> passed) {
        Map<TcpStream, Path[]> partial = new HashMap<>();
        Map<Path, FileChannel> open = new LinkedHashMap<>(16, 0.75f, true);
        IOException[] failed = {null};
        List<Path> made = new ArrayList<>();
        ConversationListener listener = new ConversationListener() {
            @Override
            public void streamStarted(TcpStream s) {
                if (failed[0] != null || (passed != null && !passes(s, passed, false))) return;
                try {
                    Path[] p = new Path[2];
                    for (int d = 0; d < 2; d++) {
                        p[d] = dir.resolve(".tcp-" + s.number() + "-" + (d == 0 ? "a" : "b") + ".bin.part");
                        Files.deleteIfExists(p[d]);
                        Files.createFile(p[d]);
                        made.add(p[d]);
                    }
                    partial.put(s, p);
                } catch (IOException e) {
                    fail(e);
                }
            }

            @Override
            public void streamData(TcpStream s, int direction, ByteBuffer data) {
                Path[] p = partial.get(s);
                if (p == null || failed[0] != null) return;
                try {
                    FileChannel c = open.get(p[direction]);
                    if (c == null) {
                        if (open.size() >= 64) {
                            Map.Entry<Path, FileChannel> eldest = open.entrySet().iterator().next();
                            eldest.getValue().close();
                            open.remove(eldest.getKey());
                        }
                        c = FileChannel.open(p[direction], StandardOpenOption.WRITE);
                        open.put(p[direction], c);
                    }
                    for (long at = s.eventOffset(); data.hasRemaining(); ) at += c.write(data, at);
                } catch (IOException e) {
                    fail(e);
                }
            }

            @Override
            public void streamGap(TcpStream s, int direction, long bytes, GapReason reason) {
                if (partial.containsKey(s)) System.err.println(program + ": stream " + s.number() + ": " + gapText(bytes, reason, direction));
            }

            @Override
            public void streamEnded(TcpStream s, EndReason reason) {
                Path[] p = partial.remove(s);
                if (p == null || failed[0] != null) return;
                try {
                    if (passed != null && !passes(s, passed, true)) {
                        // Its frames that the filter passed belonged to another stream of these endpoints.
                        for (int d = 0; d < 2; d++) {
                            FileChannel c = open.remove(p[d]);
                            if (c != null) c.close();
                            Files.deleteIfExists(p[d]);
                            made.remove(p[d]);
                        }
                        return;
                    }
                    for (int d = 0; d < 2; d++) {
                        FileChannel c = open.remove(p[d]);
                        if (c != null) c.close();
                        String name = "tcp-" + s.number() + "-" + (d == 0 ? "a" : "b") + ".bin";
                        Files.move(p[d], dir.resolve(name), StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
                        made.remove(p[d]);
                    }
                } catch (IOException e) {
                    fail(e);
                }
            }

            private void fail(IOException e) {
                failed[0] = e;
                captor.breakLoop();
            }
        };
        int result;
        try (Conversations engine = new Conversations(listener, settings)) {
            Files.createDirectories(dir);
            result = ToolSupport.run(captor, engine, () -> { });
        } catch (IOException e) {
            failed[0] = e;
            result = 0;
        } finally {
            for (FileChannel c : open.values()) {
                try {
                    c.close();
                } catch (IOException e) {
                    // the file goes below
                }
            }
        }
        if (failed[0] != null || result != 0) {
            for (Path p : made) {
                try {
                    Files.deleteIfExists(p);
                } catch (IOException e) {
                    // nothing more to do
                }
            }
        }
        if (failed[0] != null) {
            System.err.println(program + ": " + dir + ": " + failed[0].getMessage());
            return 1;
        }
        if (result == -1) {
            System.err.println(ToolSupport.inputFailure(program, file, captor.getErrorMessage()));
            return 1;
        }
        return 0;
    }
}
