package pakto.tool;

import java.io.BufferedWriter;
import java.io.IOException;
import java.io.OutputStreamWriter;
import java.io.PrintWriter;
import java.nio.charset.StandardCharsets;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import pakto.CaptureStatistics;
import pakto.FrameBatch;
import pakto.LiveOptions;
import pakto.FrameView;
import pakto.NetworkInterface;
import pakto.PaktoCaptor;
import pakto.PaktoWriter;
import pakto.packet.Format;
import pakto.packet.Packet;

/**
 * Prints one line per packet, tcpdump-like, from a capture file or a live
 * interface, reading in batches: dump [-r FILE | -i IFACE] [-c COUNT]
 * [-s SNAPLEN] [-p] [-n] [-w FILE] [--] [FILTER...], or dump -D.
 */
public final class Dump {
    /** Usage text; NAME stands for {@link #program}. */
    private static final String USAGE =
            "usage: NAME (-r FILE | -i IFACE) [-c COUNT] [-s SNAPLEN] [-p] [-n] [-w FILE] [-B SIZE] [--immediate]\n"
            + "            [--nano] [-Q in|out|inout] [--] [FILTER EXPRESSION...]\n"
            + "       NAME -D | --help | --version\n"
            + "  -r FILE     read packets from a pcap capture file\n"
            + "  -i IFACE    capture live on an interface\n"
            + "  -c COUNT    stop after COUNT packets\n"
            + "  -s SNAPLEN  bytes to capture per frame (live; default 65535)\n"
            + "  -p          do not put the interface into promiscuous mode\n"
            + "  -n          do not resolve addresses (they never are)\n"
            + "  -w FILE     write the captured frames to a pcap file instead of printing them\n"
            + "  -B SIZE     kernel buffer of SIZE KiB (live)\n"
            + "  --immediate, --immediate-mode  hand each frame over at once (live)\n"
            + "  --nano, --time-stamp-precision=nano  nanosecond time stamps (live)\n"
            + "  -Q in|out|inout  capture frames of that direction only (live)\n"
            + "  -D          list the capture devices\n"
            + "  remaining arguments (or those after --) form a BPF filter expression";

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
        return System.getProperty("kit.prog", "dump");
    }

    private static String usage() {
        return USAGE.replace("NAME", program());
    }

    /** Exit status 0 on success, 1 on a capture error, 2 on a usage error. */
    static int run(String[] args) {
        String file = null, device = null, output = null;
        int count = -1, snaplen = 65535;
        boolean promisc = true, list = false;
        // The live settings beyond the spec's open: null or false for the library's defaults.
        Integer bufferKiB = null;
        boolean immediate = false, nano = false;
        LiveOptions.Direction direction = null;
        StringBuilder filter = new StringBuilder();
        try {
            boolean options = true;
            for (int i = 0; i < args.length; i++) {
                String a = args[i];
                if (!options || !a.startsWith("-")) {
                    if (filter.length() > 0) filter.append(' ');
                    filter.append(a);
                    continue;
                }
                switch (a) {
                    case "-r": file = value(args, ++i, a); break;
                    case "-i": device = value(args, ++i, a); break;
                    case "-c": count = positive(value(args, ++i, a), a); break;
                    case "-s": snaplen = positive(value(args, ++i, a), a); break;
                    case "-w": output = value(args, ++i, a); break;
                    case "-p": promisc = false; break;
                    case "-n": break;
                    case "-B": bufferKiB = kibibytes(value(args, ++i, a), a); break;
                    case "--immediate": case "--immediate-mode": immediate = true; break;
                    case "--nano": case "--time-stamp-precision=nano": nano = true; break;
                    case "--time-stamp-precision=micro": nano = false; break;
                    case "-Q": direction = direction(value(args, ++i, a)); break;
                    case "-D": list = true; break;
                    case "--": options = false; break;
                    case "-h": case "--help": System.out.println(usage()); return 0;
                    case "--version": System.out.println(program() + " " + version()); return 0;
                    default:
                        if (filter.length() == 0) throw new IllegalArgumentException("unknown option " + a);
                        filter.append(' ').append(a);
                }
            }
            if (list) return listDevices();
            if ((file == null) == (device == null)) throw new IllegalArgumentException("give exactly one of -r FILE and -i IFACE");
        } catch (IllegalArgumentException e) {
            System.err.println("dump: " + e.getMessage());
            System.err.println(usage());
            return 2;
        }

        PrintWriter out = new PrintWriter(new BufferedWriter(new OutputStreamWriter(System.out, StandardCharsets.UTF_8), 1 << 16));
        boolean live = device != null;
        try (PaktoCaptor captor = live ? openLive(device, snaplen, promisc, bufferKiB, immediate, nano, direction)
                : PaktoCaptor.openFile(file)) {
            if (captor.activationWarning() != null) System.err.println("dump: WARNING: " + captor.activationWarning());
            if (filter.length() > 0) captor.setFilter(filter.toString(), true);
            PaktoWriter writer = output == null ? null : PaktoWriter.openDumpFile(captor, output);
            long[] captured = {0};
            boolean[] closedPipe = {false};
            IOException[] failed = {null};
            // Ctrl-C ends the loop; the summary is printed once it has returned.
            CountDownLatch done = new CountDownLatch(1);
            Thread stop = new Thread(() -> {
                captor.breakLoop();
                try {
                    done.await(2, TimeUnit.SECONDS);
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
            });
            Runtime.getRuntime().addShutdownHook(stop);
            int result;
            try {
                result = captor.loopBatch(count, new FrameBatch(1024, 1 << 20), batch -> {
                    captured[0] += batch.size();
                    try {
                        if (writer != null) {
                            writer.writeBatch(batch);
                            return;
                        }
                    } catch (IOException e) {
                        failed[0] = e;
                        captor.breakLoop();
                        return;
                    }
                    for (int i = 0; i < batch.size(); i++) out.println(line(batch, i));
                    // A closed output pipe ends the capture quietly.
                    if (out.checkError()) {
                        closedPipe[0] = true;
                        captor.breakLoop();
                    }
                });
                out.flush();
                if (writer != null) writer.close();
            } finally {
                if (live && !closedPipe[0]) summary(captor, captured[0]);
                done.countDown();
                try {
                    Runtime.getRuntime().removeShutdownHook(stop);
                } catch (IllegalStateException e) {
                    // shutting down: the hook is running
                }
            }
            if (failed[0] != null) throw failed[0];
            if (result == -1) {
                System.err.println("dump: " + captor.getErrorMessage());
                return 1;
            }
            return 0;
        } catch (IOException e) {
            out.flush();
            System.err.println("dump: " + e.getMessage());
            return 1;
        }
    }

    /** tcpdump's closing counts; the interface's drops only when there are some, as tcpdump does. */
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

    /** The spec's open when no setting beyond it is given, else one with the settings. */
    private static PaktoCaptor openLive(String device, int snaplen, boolean promisc, Integer bufferKiB, boolean immediate,
            boolean nano, LiveOptions.Direction direction) throws IOException {
        if (bufferKiB == null && !immediate && !nano && direction == null) {
            return PaktoCaptor.openDevice(device, snaplen, promisc, 1000);
        }
        LiveOptions o = new LiveOptions(device).snaplen(snaplen).promiscuous(promisc).timeoutMs(1000).immediate(immediate)
                .precision(nano ? LiveOptions.Precision.NANO : LiveOptions.Precision.MICRO);
        if (bufferKiB != null) o.bufferBytes(bufferKiB * 1024);
        if (direction != null) o.direction(direction);
        return PaktoCaptor.openLive(o);
    }

    private static int kibibytes(String text, String option) {
        int kib = positive(text, option);
        if (kib > Integer.MAX_VALUE / 1024) throw new IllegalArgumentException(option + " " + text + ": at most " + Integer.MAX_VALUE / 1024 + " KiB");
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

    /**
     * The line of one frame: the typed object's for the frames the typed
     * objects decode; for those only the view understands (VLAN tags, cooked,
     * null and raw IPv6 links, ICMPv6), the line of its network packet.
     *
     * @param batch a batch holding the frame
     * @param i the frame's index in it
     * @return the line, without a line end
     */
    public static String line(FrameBatch batch, int i) {
        FrameView v = batch.get(i);
        int link = v.link();
        boolean wide = v.vlanCount() > 0 || v.protocol() == 58 || link == FrameBatch.LINK_LINUX_SLL
                || link == FrameBatch.LINK_LINUX_SLL2 || link == FrameBatch.LINK_NULL
                || (link == FrameBatch.LINK_RAW && v.network() == FrameBatch.NETWORK_IPV6);
        boolean nanos = batch.nanosecondTimestamps();
        String time = (nanos ? String.format("%d.%09d", v.seconds(), v.nanos()) : Format.time(v.seconds(), v.micros())) + " ";
        // A known link carrying a type that is not decoded: tcpdump prints the
        // link layer and the frame's length on the wire.
        if (wide && v.network() == FrameBatch.NETWORK_OTHER && link == FrameBatch.LINK_NULL && v.networkType() < 0) {
            return time + "AF Unknown (" + nullFamily(batch, v) + "), length " + v.wireLength();
        }
        if (wide && v.network() == FrameBatch.NETWORK_OTHER && v.networkType() >= 0 && !decoded(v.networkType())) {
            String addresses = link == FrameBatch.LINK_ETHERNET
                    ? mac(v.macSource()) + " > " + mac(v.macDestination()) + ", " : "";
            return time + addresses + String.format("ethertype 0x%04x, length %d", v.networkType(), v.wireLength());
        }
        if (!wide || v.networkType() < 0) return nanos ? time + batch.toPacket(i).summary() : batch.toPacket(i).toString();
        Packet inner = batch.toInnerPacket(i);
        String summary = inner.summary();
        if (v.protocol() == 58) {
            // The message length that the IPv6 header announces, past the extension headers.
            int n = v.networkOffset();
            int length = (v.byteAt(n + 4) << 8 | v.byteAt(n + 5)) + 40 - (v.transportOffset() - n);
            int at = summary.lastIndexOf(": ip-proto-58, length ");
            if (at >= 0) summary = summary.substring(0, at) + ": ICMP6, " + icmp6(v) + ", length " + length;
        }
        return time + summary;
    }

    /** Network types whose packets have lines of their own (when captured whole). */
    static boolean decoded(int type) {
        return type == 0x0800 || type == 0x86DD || type == 0x0806 || type == 0x8035;
    }

    /**
     * The address family of a null or loop header as tcpdump shows it: loop
     * links (type 108) in network byte order, null links in the writer's
     * order, which the end holding the (small) value tells.
     */
    static int nullFamily(FrameBatch batch, FrameView v) {
        int big = v.byteAt(0) << 24 | v.byteAt(1) << 16 | v.byteAt(2) << 8 | v.byteAt(3);
        return batch.linkType() == 108 || (big & 0xFF) != 0 ? big : Integer.reverseBytes(big);
    }

    static String mac(long address) {
        byte[] b = new byte[6];
        for (int i = 0; i < 6; i++) b[i] = (byte) (address >>> (40 - 8 * i));
        return Format.mac(b);
    }

    /** ICMPv6 message names as tcpdump prints them; echo messages with identifier and sequence number. */
    static String icmp6(FrameView v) {
        int t = v.transportOffset();
        switch (v.icmpType()) {
            case 1: return "destination unreachable";
            case 2: return "packet too big";
            case 3: return "time exceeded in-transit";
            case 4: return "parameter problem";
            case 128:
            case 129:
                return (v.icmpType() == 128 ? "echo request" : "echo reply") + ", id " + (v.byteAt(t + 4) << 8 | v.byteAt(t + 5))
                        + ", seq " + (v.byteAt(t + 6) << 8 | v.byteAt(t + 7));
            case 133: return "router solicitation";
            case 134: return "router advertisement";
            case 135: return "neighbor solicitation";
            case 136: return "neighbor advertisement";
            default: return "type " + v.icmpType() + " code " + v.icmpCode();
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

    private static String version() {
        String v = Dump.class.getPackage() == null ? null : Dump.class.getPackage().getImplementationVersion();
        return v == null ? "unknown" : v;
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
