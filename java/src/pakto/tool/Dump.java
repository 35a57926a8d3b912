package pakto.tool;

import java.io.BufferedWriter;
import java.io.IOException;
import java.io.OutputStreamWriter;
import java.io.PrintWriter;
import java.nio.charset.StandardCharsets;
import pakto.PaktoCaptor;

/**
 * Prints one line per packet, tcpdump-like, from a capture file or a live
 * interface: dump [-r FILE | -i IFACE] [-c COUNT] [-s SNAPLEN] [-p] [FILTER...]
 */
public final class Dump {
    private static final String USAGE =
            "usage: dump (-r FILE | -i IFACE) [-c COUNT] [-s SNAPLEN] [-p] [FILTER EXPRESSION...]\n"
            + "  -r FILE     read packets from a pcap capture file\n"
            + "  -i IFACE    capture live on an interface\n"
            + "  -c COUNT    stop after COUNT packets\n"
            + "  -s SNAPLEN  bytes to capture per frame (live; default 65535)\n"
            + "  -p          do not put the interface into promiscuous mode\n"
            + "  remaining arguments form a BPF filter expression";

    private Dump() {}

    public static void main(String[] args) {
        System.exit(run(args));
    }

    /** Exit status 0 on success, 1 on a capture error, 2 on a usage error. */
    static int run(String[] args) {
        String file = null, device = null;
        int count = -1, snaplen = 65535;
        boolean promisc = true;
        StringBuilder filter = new StringBuilder();
        try {
            for (int i = 0; i < args.length; i++) {
                String a = args[i];
                switch (a) {
                    case "-r": file = value(args, ++i, a); break;
                    case "-i": device = value(args, ++i, a); break;
                    case "-c": count = positive(value(args, ++i, a), a); break;
                    case "-s": snaplen = positive(value(args, ++i, a), a); break;
                    case "-p": promisc = false; break;
                    case "-h": case "--help": System.out.println(USAGE); return 0;
                    default:
                        if (a.startsWith("-") && filter.length() == 0) throw new IllegalArgumentException("unknown option " + a);
                        if (filter.length() > 0) filter.append(' ');
                        filter.append(a);
                }
            }
            if ((file == null) == (device == null)) throw new IllegalArgumentException("give exactly one of -r FILE and -i IFACE");
        } catch (IllegalArgumentException e) {
            System.err.println("dump: " + e.getMessage());
            System.err.println(USAGE);
            return 2;
        }

        PrintWriter out = new PrintWriter(new BufferedWriter(new OutputStreamWriter(System.out, StandardCharsets.UTF_8), 1 << 16));
        boolean live = device != null;
        try (PaktoCaptor captor = live ? PaktoCaptor.openDevice(device, snaplen, promisc, 1000) : PaktoCaptor.openFile(file)) {
            if (filter.length() > 0) captor.setFilter(filter.toString(), true);
            int result = captor.loopPacket(count, packet -> {
                out.println(packet);
                if (live) out.flush();
            });
            out.flush();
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
