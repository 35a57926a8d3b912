package pakto.tool;

import java.io.IOException;
import java.io.PrintWriter;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;
import pakto.ConversationListener;
import pakto.ConversationSettings;
import pakto.Conversations;
import pakto.FlowRecord;
import pakto.PaktoCaptor;
import pakto.Tunnel;

/**
 * Prints one line per conversation of a capture file or a live interface,
 * in the order of its first frame: flows [-r FILE | -i IFACE] [--json]
 * [--] [FILTER...].
 */
public final class Flows {
    private static final String USAGE =
            "usage: NAME (-r FILE | -i IFACE) [--json] [BOUNDS] [--] [FILTER EXPRESSION...]\n"
            + "       NAME --help | --version\n"
            + "  -r FILE     read packets from a pcap capture file\n"
            + "  -i IFACE    capture live on an interface until Ctrl-C\n"
            + "  --json      one JSON object per line: proto, a, a_port, b, b_port, frames_ab,\n"
            + "              bytes_ab, frames_ba, bytes_ba, start, duration, stream for TCP, and tunnel\n"
            + "              (kind, src, dst, id of each layer) for a flow carried in a tunnel\n"
            + "  remaining arguments (or those after --) form a BPF filter expression\n"
            + "BOUNDS, the engine's:\n"
            + "BOUNDS_USAGE\n"
            + "Reading a file, the idle and active timeouts are 0 (never) unless given.\n"
            + "A is the source of a conversation's first frame; bytes are wire lengths. The\n"
            + "fragments of IP datagrams that never became whole count in a line of proto\n"
            + "frag between the two addresses, and on standard error.";

    private Flows() {}

    /**
     * Runs the tool and exits with its status.
     *
     * @param args the command line
     */
    public static void main(String[] args) {
        System.exit(run(args));
    }

    static int run(String[] args) {
        String program = ToolSupport.program("flows");
        String usage = USAGE.replace("NAME", program).replace("BOUNDS_USAGE\n", ToolSupport.BOUNDS_USAGE + "\n");
        ToolSupport.Source o = new ToolSupport.Source();
        ConversationSettings settings = new ConversationSettings();
        boolean[] given = {false, false};  // --idle-timeout, --active-timeout
        int status = ToolSupport.parseSource(args, program, usage, o, (a, line) -> {
            given[0] |= a.equals("--idle-timeout");
            given[1] |= a.equals("--active-timeout");
            return ToolSupport.boundOption(a, line, settings);
        });
        if (status >= 0) return status;
        ToolSupport.fileTimeouts(o, settings, given[0], given[1]);
        PrintWriter out = new PrintWriter(ToolOutput.stdout());
        List<FlowRecord> flows = new ArrayList<>();
        ConversationListener keep = new ConversationListener() {
            @Override
            public void flowEnded(FlowRecord flow) {
                flows.add(flow.copy());
            }
        };
        boolean useJson = o.json;
        String source = o.name();
        try (PaktoCaptor captor = ToolSupport.open(o);
             Conversations engine = new Conversations(keep, settings.streams(false))) {
            int result = ToolSupport.run(captor, engine, () -> {
                flows.sort(Comparator.comparingLong(FlowRecord::firstFrame));
                // A closed output pipe ends the listing quietly.
                for (FlowRecord f : flows) {
                    out.println(useJson ? json(f) : line(f));
                    if (out.checkError()) break;
                }
                out.flush();
            });
            if (result == -1) {
                System.err.println(ToolSupport.inputFailure(program, source, captor.getErrorMessage()));
                return 1;
            }
            long incomplete = engine.statistics().incompleteFragments();
            if (incomplete > 0) {
                System.err.println(program + ": " + source + ": " + incomplete
                        + " IP fragments of datagrams that never became whole (in the frag lines)");
            }
            return 0;
        } catch (IOException e) {
            System.err.println(ToolSupport.inputFailure(program, source, e.getMessage()));
            return 1;
        }
    }

    /** Seconds and nanoseconds as seconds with nine decimals. */
    static String seconds(long seconds, long nanos) {
        long total = seconds * 1_000_000_000L + nanos;
        long whole = Math.floorDiv(total, 1_000_000_000L);
        return whole + "." + String.format("%09d", Math.floorMod(total, 1_000_000_000L));
    }

    static String endpoint(String address, int port, boolean ports) {
        if (!ports) return address;
        return address.indexOf(':') >= 0 ? "[" + address + "]:" + port : address + ":" + port;
    }

    /** The protocol's name in the lines: frag for the fragments flows, ip/N for others without a name. */
    static String protocolName(FlowRecord f) {
        if (f.protocol() == Conversations.FRAGMENTS_PROTOCOL) return "frag";
        return f.protocolName();
    }

    static String line(FlowRecord f) {
        boolean ports = f.protocol() == 6 || f.protocol() == 17;
        String proto = protocolName(f).equals("ip") ? "ip/" + f.protocol() : protocolName(f);
        StringBuilder s = new StringBuilder();
        s.append(proto).append(' ').append(endpoint(f.addressTextA(), f.portA(), ports))
                .append(" <-> ").append(endpoint(f.addressTextB(), f.portB(), ports))
                .append("  A>B ").append(f.framesAB()).append(" frames ").append(f.bytesAB()).append(" bytes")
                .append("  B>A ").append(f.framesBA()).append(" frames ").append(f.bytesBA()).append(" bytes")
                .append("  start ").append(seconds(f.startSeconds(), f.startNanos()))
                .append("  duration ").append(seconds(0, f.durationNanos()));
        if (f.protocol() == 6) s.append("  stream ").append(f.stream());
        List<Tunnel> tunnels = f.tunnels();
        for (int i = 0; i < tunnels.size(); i++) s.append(i == 0 ? "  tunnel " : ", ").append(tunnels.get(i));
        return s.toString();
    }

    static String json(FlowRecord f) {
        StringBuilder s = new StringBuilder();
        s.append("{\"proto\": \"").append(protocolName(f))
                .append("\", \"a\": \"").append(f.addressTextA()).append("\", \"a_port\": ").append(f.portA())
                .append(", \"b\": \"").append(f.addressTextB()).append("\", \"b_port\": ").append(f.portB())
                .append(", \"frames_ab\": ").append(f.framesAB()).append(", \"bytes_ab\": ").append(f.bytesAB())
                .append(", \"frames_ba\": ").append(f.framesBA()).append(", \"bytes_ba\": ").append(f.bytesBA())
                .append(", \"start\": ").append(seconds(f.startSeconds(), f.startNanos()))
                .append(", \"duration\": ").append(seconds(0, f.durationNanos()));
        if (f.protocol() == 6) s.append(", \"stream\": ").append(f.stream());
        List<Tunnel> tunnels = f.tunnels();
        if (!tunnels.isEmpty()) {
            s.append(", \"tunnel\": [");
            for (int i = 0; i < tunnels.size(); i++) {
                Tunnel t = tunnels.get(i);
                s.append(i == 0 ? "" : ", ").append("{\"kind\": \"").append(t.kind()).append('"');
                if (t.ipVersion() != 0) {
                    s.append(", \"src\": \"").append(t.sourceText()).append("\", \"dst\": \"")
                            .append(t.destinationText()).append('"');
                }
                if (t.id() >= 0) s.append(", \"id\": ").append(t.id());
                s.append('}');
            }
            s.append(']');
        }
        return s.append('}').toString();
    }
}
