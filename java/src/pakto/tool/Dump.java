package pakto.tool;

import java.io.IOException;
import java.io.Writer;
import java.util.List;
import java.util.function.BiConsumer;
import pakto.CaptureFileWriter;
import pakto.CaptureStatistics;
import pakto.LiveOptions;
import pakto.FrameBatch;
import pakto.NetworkInterface;
import pakto.PaktoCaptor;

/**
 * Prints one line per packet, as tcpdump does, from a capture file or a
 * live interface, reading in batches; or writes the packets to a file.
 * The options are those of tcpdump that {@link #OPTIONS} lists.
 */
public final class Dump {
    /** What the command line asks for. */
    static final class Settings {
        String file, device, output;
        int count = -1, snaplen = 65535;
        long fileSize;       // -C, in millions of bytes
        int seconds, files;  // -G, -W
        boolean promisc = true, list, help, version;
        int times, link, verbose, hex, hexAscii, ascii;
        boolean quick, absolute;
        // Live settings beyond the plain open: the library's defaults while unset.
        int bufferKiB;       // -B, 0: unset
        boolean immediate, nano;
        LiveOptions.Direction direction;
        StringBuilder filter = new StringBuilder();

        boolean liveSettings() {
            return bufferKiB > 0 || immediate || nano || direction != null;
        }
    }

    /**
     * One option: its name ("-r", or a long "--help"), the name of its value
     * (null for a flag), its line in the usage, and what it sets. Short flags
     * may be grouped as tcpdump's are ("-nvX", "-tttt").
     */
    record Option(String name, String value, String help, BiConsumer<Settings, String> set) {}

    static final List<Option> OPTIONS = List.of(
            new Option("-r", "FILE", "read packets from a pcap or pcapng file ('-': standard input)", (s, v) -> s.file = v),
            new Option("-i", "IFACE", "capture live on an interface", (s, v) -> s.device = v),
            new Option("-c", "COUNT", "stop after COUNT packets", (s, v) -> s.count = positive(v, "-c")),
            new Option("-s", "SNAPLEN", "bytes to capture per frame (live; default 65535)",
                    (s, v) -> s.snaplen = positive(v, "-s")),
            new Option("-p", null, "do not put the interface into promiscuous mode", (s, v) -> s.promisc = false),
            new Option("-w", "FILE", "write the frames to a pcap file instead of printing them ('-': standard output)",
                    (s, v) -> s.output = v),
            new Option("-C", "SIZE", "with -w: once a file is larger than SIZE million bytes, go on in a new one,"
                    + "\n              named FILE1, FILE2, ...", (s, v) -> s.fileSize = positive(v, "-C")),
            new Option("-G", "SECONDS", "with -w: go on in a new file every SECONDS seconds, FILE naming it through"
                    + "\n              strftime (local time)", (s, v) -> s.seconds = positive(v, "-G")),
            new Option("-W", "COUNT", "with -C: keep COUNT files, reused in turn; with -G alone: stop after COUNT files",
                    (s, v) -> s.files = positive(v, "-W")),
            new Option("-t", null, "time stamps: -t none, -tt seconds since 1970, -ttt since the previous frame,"
                    + "\n              -tttt date and time of day, -ttttt since the first frame (default: time of day)",
                    (s, v) -> s.times++),
            new Option("-e", null, "print the link-level header (MAC addresses, ethertype, VLAN tags)", (s, v) -> s.link++),
            new Option("-q", null, "print less protocol information", (s, v) -> s.quick = true),
            new Option("-v", null, "print more: IPv4 TTL, id, offset, flags, protocol, length; IPv6 hop limit,"
                    + "\n              flow label, next header; TCP and IPv6 UDP checksums (-vv: IPv4 UDP too)",
                    (s, v) -> s.verbose++),
            new Option("-S", null, "print absolute TCP sequence numbers (default: relative to the connection's first)",
                    (s, v) -> s.absolute = true),
            new Option("-x", null, "print each frame's bytes in hex after its link header (-xx: from its start)",
                    (s, v) -> s.hex++),
            new Option("-X", null, "print each frame's bytes in hex and ASCII after its link header (-XX: from its start)",
                    (s, v) -> s.hexAscii++),
            new Option("-A", null, "print each frame's bytes in ASCII after its link header", (s, v) -> s.ascii++),
            new Option("-B", "SIZE", "kernel buffer of SIZE KiB (live)", (s, v) -> s.bufferKiB = kibibytes(v, "-B")),
            new Option("--immediate-mode", null, "hand each frame over as it arrives (live)", (s, v) -> s.immediate = true),
            new Option("--immediate", null, "the same", (s, v) -> s.immediate = true),
            new Option("--time-stamp-precision=nano", null, "print (and with -w, write) nanosecond time stamps;"
                    + "\n              live: capture them", (s, v) -> s.nano = true),
            new Option("--nano", null, "the same", (s, v) -> s.nano = true),
            new Option("-Q", "DIR", "capture the frames of one direction only: in, out or inout (live)",
                    (s, v) -> s.direction = direction(v)),
            new Option("-n", null, "do not resolve addresses (they never are)", (s, v) -> { }),
            new Option("-D", null, "list the capture devices", (s, v) -> s.list = true),
            new Option("-h", null, "print this help", (s, v) -> s.help = true),
            new Option("--help", null, "print this help", (s, v) -> s.help = true),
            new Option("--version", null, "print the version", (s, v) -> s.version = true));

    private Dump() {}

    /**
     * Runs the tool and exits with its status.
     *
     * @param args the command line
     */
    public static void main(String[] args) {
        System.exit(run(args));
    }

    /** The tool's name in new messages: the launcher's, else "dump". */
    static String program() {
        return ToolSupport.program("dump");
    }

    private static String usage() {
        StringBuilder s = new StringBuilder("usage: ").append(program())
                .append(" (-r FILE | -i IFACE) [-c COUNT] [-s SNAPLEN] [-p] [-w FILE [-C SIZE] [-G SECONDS] [-W COUNT]]")
                .append(" [-t...] [-e] [-q] [-v] [-S] [-x|-xx|-X|-XX|-A] [-B SIZE] [--immediate-mode] [--nano]")
                .append(" [-Q in|out|inout] [-n] [--] [FILTER EXPRESSION...]\n");
        s.append("       ").append(program()).append(" -D | --help | --version\n");
        for (Option o : OPTIONS) {
            if (o.name().equals("-h")) continue;
            String head = o.name() + (o.value() == null ? "" : " " + o.value());
            s.append(String.format("  %-11s %s%n", head, o.help()));
        }
        return s.append("  remaining arguments (or those after --) form a BPF filter expression").toString();
    }

    private static Option option(String name) {
        for (Option o : OPTIONS) if (o.name().equals(name)) return o;
        return null;
    }

    /**
     * Reads the command line into settings.
     *
     * @throws IllegalArgumentException for a usage mistake, with its reason
     */
    static Settings parse(String[] args) {
        Settings s = new Settings();
        boolean options = true;
        for (int i = 0; i < args.length; i++) {
            String a = args[i];
            if (options && a.equals("--")) {
                options = false;
                continue;
            }
            if (!options || !a.startsWith("-") || a.length() == 1) {
                word(s, a);
                continue;
            }
            if (a.startsWith("--")) {
                Option o = option(a);
                if (o == null && s.filter.length() > 0) word(s, a);
                else if (o == null) throw new IllegalArgumentException("unknown option " + a);
                else o.set().accept(s, o.value() == null ? null : value(args, ++i, a));
                continue;
            }
            // A group of short options; one that takes a value ends it, with the
            // rest of the group or the next argument as the value.
            if (option(a.substring(0, 2)) == null && s.filter.length() > 0) {
                word(s, a);
                continue;
            }
            for (int j = 1; j < a.length(); j++) {
                String name = "-" + a.charAt(j);
                Option o = option(name);
                if (o == null) throw new IllegalArgumentException("unknown option " + name);
                if (o.value() == null) {
                    o.set().accept(s, null);
                    continue;
                }
                o.set().accept(s, j + 1 < a.length() ? a.substring(j + 1) : value(args, ++i, name));
                break;
            }
        }
        return s;
    }

    private static void word(Settings s, String a) {
        if (s.filter.length() > 0) s.filter.append(' ');
        s.filter.append(a);
    }

    /** Exit status 0 on success, 1 on a capture or output error, 2 on a usage error. */
    static int run(String[] args) {
        Settings s;
        try {
            s = parse(args);
            if (s.help) {
                System.out.println(usage());
                return 0;
            }
            if (s.version) {
                System.out.println(program() + " " + ToolSupport.version());
                return 0;
            }
            if (s.list) return listDevices();
            if ((s.file == null) == (s.device == null)) {
                throw new IllegalArgumentException("give exactly one of -r FILE and -i IFACE");
            }
            if (s.times > 5) throw new IllegalArgumentException("-t is given at most five times");
            if (s.output == null && (s.fileSize > 0 || s.seconds > 0 || s.files > 0)) {
                throw new IllegalArgumentException("-C, -G and -W need -w FILE");
            }
            if (s.files > 0 && s.fileSize == 0 && s.seconds == 0) throw new IllegalArgumentException("-W needs -C or -G");
            if (s.fileSize > Long.MAX_VALUE / 1_000_000) throw new IllegalArgumentException("-C " + s.fileSize + " is too large");
        } catch (IllegalArgumentException e) {
            System.err.println(program() + ": " + e.getMessage());
            System.err.println(usage());
            return 2;
        }
        Writer out = ToolOutput.stdout();
        boolean live = s.device != null;
        try (PaktoCaptor captor = live ? openLive(s) : PaktoCaptor.openFile(s.file)) {
            if (captor.activationWarning() != null) System.err.println(program() + ": WARNING: " + captor.activationWarning());
            if (s.filter.length() > 0) captor.setFilter(s.filter.toString(), true);
            // A file's copy keeps the file's own precision; --nano writes nanoseconds, as tcpdump's.
            CaptureFileWriter writer = s.output == null ? null : CaptureFileWriter.open(s.output, captor,
                    s.nano ? CaptureFileWriter.Precision.NANO : null,
                    new CaptureFileWriter.Rotation(s.fileSize * 1_000_000, s.seconds, s.files));
            PacketLine lines = new PacketLine(
                    new PacketLine.Style(s.link, s.verbose, s.quick, s.absolute, s.hex, s.hexAscii, s.ascii));
            // tcpdump prints the precision asked for, whatever the capture's own.
            TimeStamp stamps = new TimeStamp(s.times, s.nano);
            long[] captured = {0};
            IOException[] failed = {null};
            StringBuilder line = new StringBuilder(256);
            int result = 0;
            // Ctrl-C ends the loop; the summary is printed once it has returned.
            ToolOutput.Interrupt interrupt = ToolOutput.onInterrupt(captor::breakLoop);
            try {
                try {
                    result = captor.loopBatch(s.count, new FrameBatch(1024, 1 << 20), batch -> {
                        captured[0] += batch.size();
                        try {
                            if (writer != null) {
                                // -W with -G: the last file is full, the capture ends.
                                if (writer.writeBatch(batch) < batch.size()) captor.breakLoop();
                                return;
                            }
                            for (int i = 0; i < batch.size(); i++) {
                                line.setLength(0);
                                stamps.append(line, batch.get(i).seconds(), batch.get(i).nanos());
                                lines.append(line, batch, i);
                                out.append(line).append('\n');
                            }
                        } catch (IOException e) {
                            // The first failed write ends the loop: a closed pipe quietly.
                            failed[0] = e;
                            captor.breakLoop();
                        }
                    });
                    if (failed[0] == null) out.flush();
                } catch (IOException e) {
                    failed[0] = e;
                }
                if (writer != null) {
                    try {
                        writer.close();
                    } catch (IOException e) {
                        if (failed[0] == null) failed[0] = e;
                    }
                }
                if (live && (failed[0] == null || !ToolOutput.closedPipe(failed[0]))) summary(captor, captured[0]);
            } finally {
                interrupt.close();
            }
            if (failed[0] != null) {
                if (ToolOutput.closedPipe(failed[0])) return 0;
                throw failed[0];
            }
            if (result == -1) {
                System.err.println(program() + ": " + captor.getErrorMessage());
                return 1;
            }
            return 0;
        } catch (IOException e) {
            try {
                out.flush();
            } catch (IOException ignored) {
                // the failure below is the one to report
            }
            System.err.println(program() + ": " + e.getMessage());
            return 1;
        }
    }

    /** The plain open, or one with the live settings when any is given. */
    private static PaktoCaptor openLive(Settings s) throws IOException {
        if (!s.liveSettings()) return PaktoCaptor.openDevice(s.device, s.snaplen, s.promisc, 1000);
        LiveOptions o = new LiveOptions(s.device).snaplen(s.snaplen).promiscuous(s.promisc).timeoutMs(1000)
                .immediate(s.immediate).precision(s.nano ? LiveOptions.Precision.NANO : LiveOptions.Precision.MICRO);
        if (s.bufferKiB > 0) o.bufferBytes(s.bufferKiB * 1024);
        if (s.direction != null) o.direction(s.direction);
        return PaktoCaptor.openLive(o);
    }

    /** tcpdump's closing counts, in its words; the interface's drops only when there are some. */
    private static void summary(PaktoCaptor captor, long captured) {
        CaptureStatistics s;
        try {
            s = captor.statistics();
        } catch (IOException e) {
            s = new CaptureStatistics(0, 0, 0);
        }
        System.err.println(packets(captured) + " captured");
        System.err.println(packets(s.received()) + " received by filter");
        System.err.println(packets(s.droppedByKernel()) + " dropped by kernel");
        if (s.droppedByInterface() != 0) System.err.println(packets(s.droppedByInterface()) + " dropped by interface");
    }

    private static String packets(long n) {
        return n + (n == 1 ? " packet" : " packets");
    }

    private static int kibibytes(String text, String option) {
        int kib = positive(text, option);
        if (kib > Integer.MAX_VALUE / 1024) {
            throw new IllegalArgumentException("option " + option + " takes at most " + Integer.MAX_VALUE / 1024 + " KiB, not " + text);
        }
        return kib;
    }

    private static LiveOptions.Direction direction(String name) {
        switch (name) {
            case "in": return LiveOptions.Direction.IN;
            case "out": return LiveOptions.Direction.OUT;
            case "inout": return LiveOptions.Direction.INOUT;
            default: throw new IllegalArgumentException("-Q takes in, out or inout, not " + name);
        }
    }

    private static int listDevices() {
        NetworkInterface[] devices = PaktoCaptor.getDeviceList();
        if (devices == null) devices = new NetworkInterface[0];
        for (int i = 0; i < devices.length; i++) {
            NetworkInterface d = devices[i];
            String description = d.description == null || d.description.isEmpty() ? "" : " (" + d.description + ")";
            System.out.println((i + 1) + "." + d.name + description);
        }
        return 0;
    }

    private static String value(String[] args, int i, String option) {
        if (i >= args.length) throw new IllegalArgumentException("option " + option + " needs a value");
        return args[i];
    }

    private static int positive(String text, String option) {
        try {
            int n = Integer.parseInt(text);
            if (n > 0) return n;
        } catch (NumberFormatException e) {
            // reported below
        }
        throw new IllegalArgumentException("option " + option + " needs a positive number, not '" + text + "'");
    }
}
