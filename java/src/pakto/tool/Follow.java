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
import pakto.Conversations;
import pakto.EndReason;
import pakto.PaktoCaptor;
import pakto.TcpStream;

/**
 * Prints one TCP stream of a capture file as tshark's "follow" does, or
 * writes every stream's two directions to files: follow -r FILE
 * (--stream N | FILTER...) [--ascii | --raw], or follow -r FILE -w DIR
 * [FILTER...].
 */
public final class Follow {
    private static final String USAGE =
            "usage: NAME -r FILE (--stream N | [--] FILTER EXPRESSION...) [--ascii | --raw]\n"
            + "       NAME -r FILE -w DIR [[--] FILTER EXPRESSION...]\n"
            + "       NAME --help | --version\n"
            + "  -r FILE     read packets from a pcap capture file\n"
            + "  --stream N  the TCP stream to print: 0, 1, ... in the order of first frames\n"
            + "              (with a filter instead: the first stream that the filter passes)\n"
            + "  --ascii     A's bytes, then B's indented by a tab, as text (the default)\n"
            + "  --raw       the same, as hex\n"
            + "  -w DIR      write every stream N to DIR/tcp-N-a.bin (the bytes A sent) and\n"
            + "              DIR/tcp-N-b.bin (the bytes B sent)\n"
            + "A is the source of the stream's first frame. Missing bytes are left out and\n"
            + "named on standard error.";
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
        String usage = USAGE.replace("NAME", program);
        String file = null, dir = null;
        long wanted = -1;
        boolean raw = false, ascii = false;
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
                    default: return ToolSupport.otherOption(a, program, usage);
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
        if (wanted < 0) wanted = 0;  // with a filter: the first stream it passes
        try (PaktoCaptor captor = PaktoCaptor.openFile(file)) {
            if (filter.length() > 0) captor.setFilter(filter.toString(), true);
            if (dir != null) return writeAll(program, captor, file, Paths.get(dir));
            return print(program, captor, file, wanted, raw);
        } catch (IOException e) {
            System.err.println(program + ": " + file + ": " + e.getMessage());
            return 1;
        }
    }

    /** Prints stream {@code wanted} as tshark's follow,tcp,ascii or follow,tcp,raw. */
    private static int print(String program, PaktoCaptor captor, String file, long wanted, boolean raw) {
        PrintWriter out = new PrintWriter(ToolOutput.stdout());
        boolean[] found = {false};
        long[] missing = new long[2];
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
                String indent = direction == TcpStream.B_TO_A ? "\t" : "";
                int n = data.remaining();
                data.get(chunk, 0, n);
                if (raw) {
                    StringBuilder hex = new StringBuilder(indent);
                    for (int i = 0; i < n; i++) hex.append(Character.forDigit((chunk[i] >> 4) & 0xF, 16))
                            .append(Character.forDigit(chunk[i] & 0xF, 16));
                    out.println(hex);
                } else {
                    out.println(indent + n);
                    StringBuilder text = new StringBuilder(n);
                    for (int i = 0; i < n; i++) {
                        int c = chunk[i] & 0xFF;
                        text.append(c == '\n' || c == '\r' || c == '\t' || (c >= 0x20 && c < 0x7F) ? (char) c : '.');
                    }
                    out.println(text);
                }
                if (out.checkError()) captor.breakLoop();  // a closed pipe ends the reading quietly
            }

            @Override
            public void streamGap(TcpStream s, int direction, long bytes) {
                if (s.number() == wanted) missing[direction] += bytes;
            }

            @Override
            public void streamEnded(TcpStream s, EndReason reason) {
                if (s.number() != wanted) return;
                out.println(RULE);
                out.flush();
                captor.breakLoop();  // nothing more to print
            }
        };
        try (Conversations engine = new Conversations(listener)) {
            int result = ToolSupport.run(captor, engine, out::flush);
            if (result == -1) {
                System.err.println(program + ": " + file + ": " + captor.getErrorMessage());
                return 1;
            }
        }
        if (!found[0]) {
            System.err.println(program + ": " + file + ": no TCP stream " + wanted);
            return 1;
        }
        reportMissing(program, wanted, missing);
        return 0;
    }

    private static void reportMissing(String program, long stream, long[] missing) {
        for (int d = 0; d < 2; d++) {
            if (missing[d] > 0) {
                System.err.println(program + ": stream " + stream + ": " + missing[d] + " bytes missing " + (d == 0 ? "A>B" : "B>A"));
            }
        }
    }

    static String endpoint(TcpStream s, boolean a) {
        return a ? Flows.endpoint(s.addressTextA(), s.portA(), true) : Flows.endpoint(s.addressTextB(), s.portB(), true);
    }

    /**
     * Writes each stream's directions beside their final names and renames
     * them at the stream's end; a few files stay open at a time.
     */
    private static int writeAll(String program, PaktoCaptor captor, String file, Path dir) {
        Map<TcpStream, Path[]> partial = new HashMap<>();
        Map<Path, FileChannel> open = new LinkedHashMap<>(16, 0.75f, true);
        IOException[] failed = {null};
        List<Path> made = new ArrayList<>();
        ConversationListener listener = new ConversationListener() {
            @Override
            public void streamStarted(TcpStream s) {
                if (failed[0] != null) return;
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
                        c = FileChannel.open(p[direction], StandardOpenOption.WRITE, StandardOpenOption.APPEND);
                        open.put(p[direction], c);
                    }
                    while (data.hasRemaining()) c.write(data);
                } catch (IOException e) {
                    fail(e);
                }
            }

            @Override
            public void streamGap(TcpStream s, int direction, long bytes) {
                System.err.println(program + ": stream " + s.number() + ": " + bytes + " bytes missing "
                        + (direction == 0 ? "A>B" : "B>A"));
            }

            @Override
            public void streamEnded(TcpStream s, EndReason reason) {
                Path[] p = partial.remove(s);
                if (p == null || failed[0] != null) return;
                try {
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
        try (Conversations engine = new Conversations(listener)) {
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
            System.err.println(program + ": " + file + ": " + captor.getErrorMessage());
            return 1;
        }
        return 0;
    }
}
