package pakto.tool;

import java.util.List;
import pakto.ConversationSettings;
import pakto.message.DnsMessage;
import pakto.message.DnsQuestion;
import pakto.message.DnsRecord;
import pakto.message.MessageListener;

/**
 * Prints one line (or JSON object) per DNS message of a capture file or a
 * live interface, over UDP and TCP, in capture order: dns [-r FILE | -i
 * IFACE] [--json] [--port PORT] [--] [FILTER...].
 */
public final class Dns {
    private static final String USAGE =
            "usage: NAME (-r FILE | -i IFACE) [--json] [--port PORT] [--] [FILTER EXPRESSION...]\n"
            + "       NAME --help | --version\n"
            + "  -r FILE      read packets from a pcap capture file\n"
            + "  -i IFACE     capture live on an interface until Ctrl-C\n"
            + "  --json       one JSON object per message: time, transport, src, src_port, dst,\n"
            + "               dst_port, id, response, opcode, rcode, questions, answers,\n"
            + "               authority, additional\n"
            + "  --port PORT  a further UDP and TCP port that carries DNS, beside 53\n"
            + "  remaining arguments (or those after --) form a BPF filter expression";

    private Dns() {}

    /**
     * Runs the tool and exits with its status.
     *
     * @param args the command line
     */
    public static void main(String[] args) {
        System.exit(run(args));
    }

    static int run(String[] args) {
        String program = ToolSupport.program("dns");
        ToolSupport.Source o = new ToolSupport.Source();
        int[] port = {0};
        int status = ToolSupport.parseSource(args, program, USAGE.replace("NAME", program), o, (a, line) -> {
            if (!a.equals("--port")) return false;
            long p = ToolSupport.number(line.value(a), a);
            if (p < 1 || p > 65535) throw new ToolSupport.UsageError("option --port needs a port from 1 to 65535");
            port[0] = (int) p;
            return true;
        });
        if (status >= 0) return status;
        ConversationSettings settings = new ConversationSettings().messages(ConversationSettings.DNS).dnsPort(port[0]).streamBytes(false);
        return MessageTools.run(program, o, settings, out -> new MessageListener() {
            @Override
            public void dns(DnsMessage m) {
                out.line(o.json ? json(m) : line(m));
            }
        }, null);
    }

    static String line(DnsMessage m) {
        StringBuilder s = new StringBuilder(160);
        s.append(MessageTools.time(m.time())).append(' ').append(m.transport()).append(' ')
                .append(Flows.endpoint(m.src(), m.srcPort(), true)).append(" > ")
                .append(Flows.endpoint(m.dst(), m.dstPort(), true)).append(" id ").append(m.id());
        s.append(m.response() ? " response rcode " + m.rcode() : " query");
        if (m.opcode() != 0) s.append(" opcode ").append(m.opcode());
        for (DnsQuestion q : m.questions()) s.append(' ').append(q.typeName()).append("? ").append(dotted(q.name()));
        String join = ": ";
        for (List<DnsRecord> section : List.of(m.answers(), m.authority(), m.additional())) {
            for (DnsRecord r : section) {
                if (r.type() == 41) continue;  // OPT: the rcode above holds its part
                s.append(join).append(dotted(r.name())).append(' ').append(r.typeName()).append(' ').append(r.data());
                join = ", ";
            }
        }
        if (m.error() != 0) s.append(" [malformed]");
        return s.toString();
    }

    private static String dotted(String name) {
        return name.isEmpty() ? "." : name;
    }

    static String json(DnsMessage m) {
        StringBuilder s = new StringBuilder(256);
        s.append("{\"time\": ").append(MessageTools.time(m.time()));
        s.append(", \"transport\": \"").append(m.transport()).append('"');
        s.append(", \"src\": \"").append(m.src()).append("\", \"src_port\": ").append(m.srcPort());
        s.append(", \"dst\": \"").append(m.dst()).append("\", \"dst_port\": ").append(m.dstPort());
        s.append(", \"id\": ").append(m.id()).append(", \"response\": ").append(m.response());
        s.append(", \"opcode\": ").append(m.opcode()).append(", \"rcode\": ").append(m.rcode());
        s.append(", \"questions\": [");
        for (int i = 0; i < m.questions().size(); i++) {
            DnsQuestion q = m.questions().get(i);
            if (i > 0) s.append(", ");
            MessageTools.string(s.append("{\"name\": "), q.name());
            s.append(", \"type\": ").append(q.type()).append(", \"type_name\": \"").append(q.typeName())
                    .append("\", \"class\": ").append(q.dnsClass()).append('}');
        }
        s.append(']');
        records(s, "answers", m.answers());
        records(s, "authority", m.authority());
        records(s, "additional", m.additional());
        return s.append('}').toString();
    }

    private static void records(StringBuilder s, String key, List<DnsRecord> records) {
        s.append(", \"").append(key).append("\": [");
        for (int i = 0; i < records.size(); i++) {
            DnsRecord r = records.get(i);
            if (i > 0) s.append(", ");
            MessageTools.string(s.append("{\"name\": "), r.name());
            s.append(", \"type\": ").append(r.type()).append(", \"type_name\": \"").append(r.typeName())
                    .append("\", \"ttl\": ").append(r.ttl());
            MessageTools.string(s.append(", \"data\": "), r.data()).append('}');
        }
        s.append(']');
    }
}
