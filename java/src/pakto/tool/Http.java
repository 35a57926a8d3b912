package pakto.tool;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import pakto.ConversationSettings;
import pakto.message.HttpExchange;
import pakto.message.MessageListener;

/**
 * Prints one line (or JSON object) per HTTP/1.x exchange of a capture file
 * or a live interface, each connection's in request order: http [-r FILE |
 * -i IFACE] [--json] [-w DIR] [--] [FILTER...]. With -w, each decoded
 * response body goes to DIR/http-STREAM-N.body.
 */
public final class Http {
    private static final String USAGE =
            "usage: NAME (-r FILE | -i IFACE) [--json] [-w DIR] [--] [FILTER EXPRESSION...]\n"
            + "       NAME --help | --version\n"
            + "  -r FILE     read packets from a pcap capture file\n"
            + "  -i IFACE    capture live on an interface until Ctrl-C\n"
            + "  --json      one JSON object per exchange: stream, time, method, uri, version, host,\n"
            + "              user_agent, status, reason, content_type, request_body_bytes,\n"
            + "              response_body_bytes, response_sha256\n"
            + "  -w DIR      write each whole decoded response body to DIR/http-STREAM-N.body\n"
            + "  remaining arguments (or those after --) form a BPF filter expression\n"
            + "Bodies are counted after chunking and gzip or deflate are removed.";

    private static final int INCOMPLETE = HttpExchange.TRUNCATED | HttpExchange.ABORTED | HttpExchange.DECODE_ERROR;

    private Http() {}

    /**
     * Runs the tool and exits with its status.
     *
     * @param args the command line
     */
    public static void main(String[] args) {
        System.exit(run(args));
    }

    static int run(String[] args) {
        String program = ToolSupport.program("http");
        ToolSupport.Source o = new ToolSupport.Source();
        Path[] dir = {null};
        int status = ToolSupport.parseSource(args, program, USAGE.replace("NAME", program), o, (a, line) -> {
            if (!a.equals("-w")) return false;
            dir[0] = Paths.get(line.value(a));
            return true;
        });
        if (status >= 0) return status;
        if (dir[0] != null) {
            try {
                Files.createDirectories(dir[0]);
            } catch (IOException e) {
                System.err.println(program + ": " + dir[0] + ": cannot make the directory: " + e.getMessage());
                return 1;
            }
        }
        ConversationSettings settings = new ConversationSettings().messages(ConversationSettings.HTTP).streamBytes(false);
        return MessageTools.run(program, o, settings, out -> new MessageListener() {
            @Override
            public void http(HttpExchange x) {
                String hash = x.hasResponse() && (x.responseFlags() & INCOMPLETE) == 0 ? sha256(x.responseBody()) : null;
                out.line(o.json ? json(x, hash) : line(x));
                if (dir[0] != null && x.hasResponse() && (x.responseFlags() & INCOMPLETE) == 0 && out.failed == null) {
                    try {
                        write(dir[0], "http-" + x.stream() + "-" + x.index() + ".body", x.responseBody());
                    } catch (IOException e) {
                        out.fail(new IOException(dir[0] + ": " + e.getMessage(), e));
                    }
                }
            }
        }, null);
    }

    /** Writes the file beside its name, then renames it: it appears whole or not at all. */
    static void write(Path dir, String name, ByteBuffer body) throws IOException {
        Path part = dir.resolve("." + name + ".part");
        try (FileChannel c = FileChannel.open(part, StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE)) {
            ByteBuffer b = body.duplicate();
            while (b.hasRemaining()) c.write(b);
        } catch (IOException e) {
            Files.deleteIfExists(part);
            throw e;
        }
        try {
            Files.move(part, dir.resolve(name), StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
        } catch (IOException e) {
            Files.deleteIfExists(part);
            throw e;
        }
    }

    static String sha256(ByteBuffer body) {
        try {
            MessageDigest d = MessageDigest.getInstance("SHA-256");
            d.update(body.duplicate());
            StringBuilder s = new StringBuilder(64);
            for (byte b : d.digest()) HexDump.hex2(s, b & 0xFF);
            return s.toString();
        } catch (NoSuchAlgorithmException e) {
            throw new IllegalStateException(e);  // every JVM has SHA-256
        }
    }

    static String line(HttpExchange x) {
        StringBuilder s = new StringBuilder(160);
        s.append(MessageTools.time(x.requestTime() != null ? x.requestTime() : x.responseTime())).append(' ')
                .append(x.stream()).append(' ').append(Flows.endpoint(x.client(), x.clientPort(), true)).append(" > ")
                .append(Flows.endpoint(x.server(), x.serverPort(), true)).append(' ');
        if (x.method() != null) {
            s.append(x.method()).append(' ').append(x.uri()).append(' ').append(x.requestVersion());
        } else {
            s.append("(request not seen)");
        }
        if (x.hasResponse()) {
            s.append(" -> ").append(x.status()).append(' ').append(x.reason()).append(", ")
                    .append(x.responseBodyBytes()).append(" bytes");
            String type = x.responseHeader("Content-Type");
            if (type != null) s.append(' ').append(type);
        } else {
            s.append(" -> no response");
        }
        return s.toString();
    }

    static String json(HttpExchange x, String hash) {
        StringBuilder s = new StringBuilder(256);
        s.append("{\"stream\": ").append(x.stream());
        s.append(", \"time\": ").append(MessageTools.time(x.requestTime() != null ? x.requestTime() : x.responseTime()));
        MessageTools.string(s.append(", \"method\": "), x.method());
        MessageTools.string(s.append(", \"uri\": "), x.uri());
        MessageTools.string(s.append(", \"version\": "), x.requestVersion());
        MessageTools.string(s.append(", \"host\": "), x.requestHeader("Host"));
        MessageTools.string(s.append(", \"user_agent\": "), x.requestHeader("User-Agent"));
        s.append(", \"status\": ").append(x.hasResponse() ? Integer.toString(x.status()) : "null");
        MessageTools.string(s.append(", \"reason\": "), x.reason());
        MessageTools.string(s.append(", \"content_type\": "), x.responseHeader("Content-Type"));
        s.append(", \"request_body_bytes\": ").append(x.requestBodyBytes());
        s.append(", \"response_body_bytes\": ").append(x.hasResponse() ? Long.toString(x.responseBodyBytes()) : "null");
        MessageTools.string(s.append(", \"response_sha256\": "), hash);
        return s.append('}').toString();
    }
}
