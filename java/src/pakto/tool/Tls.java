package pakto.tool;

import java.util.ArrayList;
import java.util.List;
import pakto.ConversationSettings;
import pakto.message.MessageListener;
import pakto.message.TlsHandshake;
import pakto.message.TlsHello;

/**
 * Prints one line (or JSON object) per TLS connection with a ClientHello of
 * a capture file or a live interface: its server name, versions, cipher and
 * JA3 and JA3S fingerprints: tls [-r FILE | -i IFACE] [--json] [--]
 * [FILTER...].
 */
public final class Tls {
    private static final String USAGE =
            "usage: NAME (-r FILE | -i IFACE) [--json] [--] [FILTER EXPRESSION...]\n"
            + "       NAME --help | --version\n"
            + "  -r FILE     read packets from a pcap capture file\n"
            + "  -i IFACE    capture live on an interface until Ctrl-C\n"
            + "  --json      one JSON object per connection: stream, time, client, client_port,\n"
            + "              server, server_port, sni, alpn, client_versions, version, cipher,\n"
            + "              server_alpn, ja3, ja3s\n"
            + "  remaining arguments (or those after --) form a BPF filter expression\n"
            + "TLS is recognised by its first bytes on any TCP port.";

    private Tls() {}

    /**
     * Runs the tool and exits with its status.
     *
     * @param args the command line
     */
    public static void main(String[] args) {
        System.exit(run(args));
    }

    static int run(String[] args) {
        String program = ToolSupport.program("tls");
        ToolSupport.Source o = new ToolSupport.Source();
        int status = ToolSupport.parseSource(args, program, USAGE.replace("NAME", program), o, null);
        if (status >= 0) return status;
        ConversationSettings settings = new ConversationSettings().messages(ConversationSettings.TLS).streamBytes(false);
        return MessageTools.run(program, o, settings, out -> new MessageListener() {
            @Override
            public void tls(TlsHandshake h) {
                out.line(o.json ? json(h) : line(h));
            }
        }, null);
    }

    /** The versions the client offers, by name: supported_versions, else its legacy version. */
    static List<String> clientVersions(TlsHello c) {
        List<String> out = new ArrayList<>();
        for (int v : c.versions()) {
            if ((v & 0x0F0F) != 0x0A0A) out.add(TlsHello.versionName(v));
        }
        if (out.isEmpty()) out.add(TlsHello.versionName(c.legacyVersion()));
        return out;
    }

    static String line(TlsHandshake h) {
        TlsHello c = h.client(), s = h.server();
        StringBuilder b = new StringBuilder(160);
        b.append(MessageTools.time(c.time())).append(' ').append(h.stream()).append(' ')
                .append(Flows.endpoint(h.clientAddress(), h.clientPort(), true)).append(" > ")
                .append(Flows.endpoint(h.serverAddress(), h.serverPort(), true))
                .append(" sni ").append(c.sni() != null ? c.sni() : "-")
                .append(" ja3 ").append(c.ja3Hash());
        if (s != null) {
            b.append(' ').append(TlsHello.versionName(s.version())).append(' ')
                    .append(String.format("0x%04x", s.ciphers().get(0))).append(" ja3s ").append(s.ja3Hash());
        } else {
            b.append(" (no ServerHello)");
        }
        return b.toString();
    }

    static String json(TlsHandshake h) {
        TlsHello c = h.client(), s = h.server();
        StringBuilder b = new StringBuilder(256);
        b.append("{\"stream\": ").append(h.stream()).append(", \"time\": ").append(MessageTools.time(c.time()));
        b.append(", \"client\": \"").append(h.clientAddress()).append("\", \"client_port\": ").append(h.clientPort());
        b.append(", \"server\": \"").append(h.serverAddress()).append("\", \"server_port\": ").append(h.serverPort());
        MessageTools.string(b.append(", \"sni\": "), c.sni());
        MessageTools.strings(b.append(", \"alpn\": "), c.alpn());
        MessageTools.strings(b.append(", \"client_versions\": "), clientVersions(c));
        MessageTools.string(b.append(", \"version\": "), s != null ? TlsHello.versionName(s.version()) : null);
        MessageTools.string(b.append(", \"cipher\": "), s != null ? String.format("0x%04x", s.ciphers().get(0)) : null);
        MessageTools.string(b.append(", \"server_alpn\": "), s != null && !s.alpn().isEmpty() ? s.alpn().get(0) : null);
        MessageTools.string(b.append(", \"ja3\": "), c.ja3Hash());
        MessageTools.string(b.append(", \"ja3s\": "), s != null ? s.ja3Hash() : null);
        return b.append('}').toString();
    }
}
