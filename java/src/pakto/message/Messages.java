package pakto.message;

import java.nio.ByteBuffer;
import java.time.Instant;
import java.util.ArrayList;
import java.util.List;
import pakto.ConversationListener;
import pakto.EndReason;
import pakto.FlowRecord;
import pakto.TcpStream;

/**
 * The listener that turns a {@link pakto.Conversations} engine's raw
 * messages ({@link ConversationListener#message}) into HTTP exchanges, DNS
 * messages and TLS handshakes for a {@link MessageListener}: it pairs each
 * HTTP request with its response and keeps their bodies, and each
 * ClientHello with its ServerHello. The stream and flow callbacks go on to
 * a further listener, when one is given. Give the engine settings with
 * {@link pakto.ConversationSettings#messages} on; see {@link DnsMessage},
 * {@link HttpExchange} and {@link TlsHandshake} for complete examples.
 */
public final class Messages implements ConversationListener {
    private static final byte[] EMPTY = new byte[0];
    private final MessageListener listener;
    private final ConversationListener next;
    private final PendingTable pending = new PendingTable();

    /** What a connection has begun of TLS: a ClientHello without its answer. */
    private static final class Pending {
        TlsHello clientHello;
        int tlsClient;
        boolean tlsDone;
    }

    /**
     * The connections begun, by stream: open addressing on the stream's
     * number (a hash map's identity hash and nodes cost more than the rest
     * of a message), the entry the stream itself. What every HTTP message
     * reads (the exchanges not yet delivered, in request order and linked
     * by Exchange.next; the endpoints' texts, made once) is kept in arrays
     * beside the keys, not in an object per connection: that object would
     * be cold at each message, one miss more.
     */
    private static final class PendingTable {
        TcpStream[] keys = new TcpStream[1024];
        Exchange[] first = new Exchange[1024], last = new Exchange[1024];
        String[] addressA = new String[1024], addressB = new String[1024];
        int[] ports = new int[2048];  // per entry: A's, then B's
        Pending[] tls = new Pending[1024];  // made at a connection's first TLS message
        private int size;

        private static int home(TcpStream s, int mask) {
            long n = s.number() * 0x9E3779B97F4A7C15L;
            return (int) (n >>> 40) & mask;
        }

        /** The entry of a stream, or -1. */
        int find(TcpStream s) {
            int mask = keys.length - 1;
            for (int i = home(s, mask); keys[i] != null; i = (i + 1) & mask) {
                if (keys[i] == s) return i;
            }
            return -1;
        }

        /** The entry of a stream, made when it has none (entries move then: earlier ones are stale). */
        int entry(TcpStream s) {
            int i = find(s);
            if (i >= 0) return i;
            if (2 * (size + 1) > keys.length) grow();
            i = free(s);
            keys[i] = s;
            addressA[i] = s.addressTextA();
            addressB[i] = s.addressTextB();
            ports[2 * i] = s.portA();
            ports[2 * i + 1] = s.portB();
            size++;
            return i;
        }

        String address(int i, int direction) {
            return direction == 0 ? addressA[i] : addressB[i];
        }

        int port(int i, int direction) {
            return ports[2 * i + direction];
        }

        Pending tls(int i) {
            if (tls[i] == null) tls[i] = new Pending();
            return tls[i];
        }

        private int free(TcpStream s) {
            int mask = keys.length - 1, i = home(s, mask);
            while (keys[i] != null) i = (i + 1) & mask;
            return i;
        }

        /** Entry {@code from} of {@code t} into entry {@code to} of this one. */
        private void copy(PendingTable t, int from, int to) {
            keys[to] = t.keys[from];
            first[to] = t.first[from];
            last[to] = t.last[from];
            addressA[to] = t.addressA[from];
            addressB[to] = t.addressB[from];
            ports[2 * to] = t.ports[2 * from];
            ports[2 * to + 1] = t.ports[2 * from + 1];
            tls[to] = t.tls[from];
        }

        private void clear(int i) {
            keys[i] = null;
            first[i] = last[i] = null;
            addressA[i] = addressB[i] = null;
            tls[i] = null;
        }

        void remove(int i) {
            int mask = keys.length - 1;
            // Entries after the hole that could sit in it move back.
            for (int j = (i + 1) & mask; keys[j] != null; j = (j + 1) & mask) {
                int h = home(keys[j], mask);
                if (((j - h) & mask) >= ((j - i) & mask)) {
                    copy(this, j, i);
                    i = j;
                }
            }
            clear(i);
            size--;
        }

        private void grow() {
            PendingTable old = new PendingTable();
            old.keys = keys;
            old.first = first;
            old.last = last;
            old.addressA = addressA;
            old.addressB = addressB;
            old.ports = ports;
            old.tls = tls;
            int n = 2 * keys.length;
            keys = new TcpStream[n];
            first = new Exchange[n];
            last = new Exchange[n];
            addressA = new String[n];
            addressB = new String[n];
            ports = new int[2 * n];
            tls = new Pending[n];
            for (int i = 0; i < old.keys.length; i++) {
                if (old.keys[i] != null) copy(old, i, free(old.keys[i]));
            }
        }
    }

    private final FieldReader reader = new FieldReader();

    // The texts of IPv4 addresses lately seen over UDP, by address: most
    // datagrams come from and go to addresses seen just before.
    private final int[] textKeys = new int[1024];
    private final String[] texts = new String[1024];

    private String address(FieldReader f) {
        if (f.length() != 4) return f.address();
        int key = f.int32(), i = (key * 0x9E3779B9) >>> 22;
        String text = texts[i];
        if (text == null || textKeys[i] != key) {
            texts[i] = text = f.address();
            textKeys[i] = key;
        }
        return text;
    }

    /** An exchange as it is put together. */
    private static final class Exchange {
        int index;
        Exchange next;
        int client = -1;  // the client's direction, once a message has named it
        final Part request = new Part(), response = new Part();
        boolean done;

        HttpExchange build(long stream, PendingTable t, int i) {
            boolean answered = response.time != null;
            return new HttpExchange(stream, index, t.address(i, client), t.port(i, client), t.address(i, 1 - client),
                    t.port(i, 1 - client), request.time,
                    request.methodOrStatus, request.uriOrReason, request.version, request.headers,
                    request.body(), request.bodyBytes, request.flags, response.time,
                    answered ? response.status : -1, answered ? response.uriOrReason : null, response.version,
                    response.headers, response.body(), response.bodyBytes, response.flags);
        }
    }

    /** One side of an exchange. */
    private static final class Part {
        Instant time;
        String methodOrStatus, uriOrReason, version;
        int status;
        HeaderList headers = HeaderList.NONE;
        private byte[] body = EMPTY;
        private int offset, length;  // the body's bytes in `body`
        private boolean shared;      // `body` is a message's copy, with its other fields: never written
        long bodyBytes;
        int flags;
        boolean ended;

        /**
         * Adds the bytes of a data field. A body's only piece stays where
         * the message's own copy {@code own} (when the reader reads it) holds it.
         */
        void append(FieldReader f, byte[] own) {
            int n = f.length();
            if (length == 0 && own != null && f.reads(own)) {
                body = own;
                offset = f.at();
                length = n;
                shared = true;
                return;
            }
            if (shared || length + n > body.length) {
                byte[] bigger = new byte[Math.max(length + n, 2 * length)];
                System.arraycopy(body, offset, bigger, 0, length);
                body = bigger;
                offset = 0;
                shared = false;
            }
            f.copyTo(body, length);
            length += n;
        }

        ByteBuffer body() {
            return ByteBuffer.wrap(body, offset, length).slice().asReadOnlyBuffer();
        }
    }

    /**
     * Messages for a listener, and nothing else.
     *
     * @param listener receives the messages
     */
    public Messages(MessageListener listener) {
        this(listener, null);
    }

    /**
     * Messages for a listener, and the streams and flows for another.
     *
     * @param listener receives the messages
     * @param next receives the stream and flow callbacks (and the raw
     *     messages), or null
     */
    public Messages(MessageListener listener, ConversationListener next) {
        if (listener == null) throw new NullPointerException("listener");
        this.listener = listener;
        this.next = next;
    }

    @Override
    public void streamStarted(TcpStream stream) {
        if (next != null) next.streamStarted(stream);
    }

    @Override
    public void streamData(TcpStream stream, int direction, ByteBuffer data) {
        if (next != null) next.streamData(stream, direction, data);
    }

    @Override
    public void streamGap(TcpStream stream, int direction, long bytes) {
        if (next != null) next.streamGap(stream, direction, bytes);
    }

    @Override
    public void streamEnded(TcpStream stream, EndReason reason) {
        int i = pending.find(stream);
        if (i >= 0) {
            try {
                for (Exchange x = pending.first[i]; x != null; x = x.next) listener.http(x.build(stream.number(), pending, i));
                Pending p = pending.tls[i];
                if (p != null && p.clientHello != null) tls(stream, i, p, null);
            } finally {
                pending.remove(i);
            }
        }
        if (next != null) next.streamEnded(stream, reason);
    }

    @Override
    public void flowEnded(FlowRecord flow) {
        if (next != null) next.flowEnded(flow);
    }

    @Override
    public void message(TcpStream stream, int direction, int kind, long seconds, int nanos, ByteBuffer fields) {
        if (next != null) next.message(stream, direction, kind, seconds, nanos, fields.duplicate());
        FieldReader f;
        byte[] head = null;
        if (stream != null && (kind == FieldReader.MSG_HTTP_REQUEST || kind == FieldReader.MSG_HTTP_RESPONSE
                || kind == FieldReader.MSG_HTTP_BODY_END)) {
            // A head's fields are copied once, and its header list keeps them; so
            // is the end of a body, whose bytes the body may keep where they are.
            head = new byte[fields.remaining()];
            fields.get(fields.position(), head);
            f = reader.reset(head, 0, head.length);
        } else {
            f = reader.reset(fields);
        }
        // A body's pieces and end need no time of their own.
        Instant time = kind == FieldReader.MSG_HTTP_BODY || kind == FieldReader.MSG_HTTP_BODY_END ? null
                : Instant.ofEpochSecond(seconds, nanos);
        if (stream == null) {
            // Over UDP the endpoints come first, sender's first.
            String src = null, dst = null;
            int srcPort = 0, dstPort = 0;
            for (int i = 0; i < 5 && f.next(); i++) {
                if (f.tag == FieldReader.F_SRC) src = address(f);
                else if (f.tag == FieldReader.F_SRC_PORT) srcPort = (int) f.number();
                else if (f.tag == FieldReader.F_DST) dst = address(f);
                else if (f.tag == FieldReader.F_DST_PORT) dstPort = (int) f.number();
            }
            if (kind == FieldReader.MSG_DNS) listener.dns(DnsMessage.read(f, time, "udp", src, srcPort, dst, dstPort, -1));
            return;
        }
        int i = pending.entry(stream);
        int from = direction == TcpStream.A_TO_B ? 0 : 1, to = 1 - from;
        if (kind == FieldReader.MSG_DNS) {
            listener.dns(DnsMessage.read(f, time, "tcp", pending.address(i, from), pending.port(i, from),
                    pending.address(i, to), pending.port(i, to), stream.number()));
        } else if (kind == FieldReader.MSG_TLS_CLIENT_HELLO || kind == FieldReader.MSG_TLS_SERVER_HELLO) {
            Pending p = pending.tls(i);
            if (p.tlsDone) return;
            TlsHello hello = hello(f, time);
            if (kind == FieldReader.MSG_TLS_CLIENT_HELLO) {
                if (p.clientHello == null) {
                    p.clientHello = hello;
                    p.tlsClient = from;
                }
            } else if (p.clientHello != null) {
                tls(stream, i, p, hello);
            }
        } else {
            http(stream, i, kind, f, head, time, from);
        }
    }

    /** A field of a body: its bytes, or the fields of its end. */
    private static void bodyField(FieldReader f, Part part, byte[] own) {
        int tag = f.tag;
        if (tag == FieldReader.F_HTTP_DATA) {
            part.append(f, own);
        } else if (tag == FieldReader.F_HTTP_BODY_BYTES) {
            part.bodyBytes = f.number();
        } else if (tag == FieldReader.F_HTTP_FLAGS) {
            part.flags = (int) f.number();
            part.ended = true;
        }
    }

    private void tls(TcpStream stream, int i, Pending p, TlsHello server) {
        int c = p.tlsClient, s = 1 - c;
        listener.tls(new TlsHandshake(stream.number(), pending.address(i, c), pending.port(i, c),
                pending.address(i, s), pending.port(i, s),
                p.clientHello, server));
        p.clientHello = null;
        p.tlsDone = true;  // one handshake per connection: later hellos (after a HelloRetryRequest) are not read
    }

    private static TlsHello hello(FieldReader f, Instant time) {
        int recordVersion = 0, legacyVersion = 0, version = -1;
        List<Integer> versions = List.of(), ciphers = List.of(), extensions = List.of(), groups = List.of();
        List<Integer> points = List.of(), signatures = List.of();
        List<String> alpn = new ArrayList<>();
        String sni = null, ja3 = null, ja3Hash = null;
        while (f.next()) {
            int tag = f.tag;
            if (tag == FieldReader.F_TLS_RECORD_VERSION) recordVersion = (int) f.number();
            else if (tag == FieldReader.F_TLS_LEGACY_VERSION) legacyVersion = (int) f.number();
            else if (tag == FieldReader.F_TLS_VERSIONS) versions = f.list16();
            else if (tag == FieldReader.F_TLS_VERSION) version = (int) f.number();
            else if (tag == FieldReader.F_TLS_CIPHERS) ciphers = f.list16();
            else if (tag == FieldReader.F_TLS_CIPHER) ciphers = List.of((int) f.number());
            else if (tag == FieldReader.F_TLS_EXTENSIONS) extensions = f.list16();
            else if (tag == FieldReader.F_TLS_SNI) sni = f.text();
            else if (tag == FieldReader.F_TLS_ALPN) alpn.add(f.text());
            else if (tag == FieldReader.F_TLS_GROUPS) groups = f.list16();
            else if (tag == FieldReader.F_TLS_POINT_FORMATS) {
                List<Integer> out = new ArrayList<>();
                for (byte b : f.bytes()) out.add(b & 0xFF);
                points = List.copyOf(out);
            } else if (tag == FieldReader.F_TLS_SIGNATURE_ALGORITHMS) signatures = f.list16();
            else if (tag == FieldReader.F_TLS_JA3) ja3 = f.text();
            else if (tag == FieldReader.F_TLS_JA3_HASH) ja3Hash = f.text();
        }
        if (version < 0) {
            version = legacyVersion;
            for (int v : versions) {
                if ((v & 0x0F0F) != 0x0A0A && v > version) version = v;  // GREASE left out
            }
        }
        return new TlsHello(time, recordVersion, legacyVersion, versions, version, ciphers, extensions, sni,
                List.copyOf(alpn), groups, points, signatures, ja3, ja3Hash);
    }

    private void http(TcpStream stream, int i, int kind, FieldReader f, byte[] head, Instant time, int from) {
        // The exchange of the message's index, made when its request comes.
        int index = -1, role = -1;
        if (!f.next() || f.tag != FieldReader.F_HTTP_INDEX) return;
        index = (int) f.number();
        Exchange x = null;
        for (Exchange e = pending.first[i]; e != null; e = e.next) {
            if (e.index == index) x = e;
        }
        if (x == null) {
            if (kind != FieldReader.MSG_HTTP_REQUEST && kind != FieldReader.MSG_HTTP_RESPONSE) return;
            x = new Exchange();
            x.index = index;
            if (pending.last[i] == null) pending.first[i] = x;
            else pending.last[i].next = x;
            pending.last[i] = x;
        }
        if (kind == FieldReader.MSG_HTTP_REQUEST || kind == FieldReader.MSG_HTTP_RESPONSE) {
            boolean request = kind == FieldReader.MSG_HTTP_REQUEST;
            Part part = request ? x.request : x.response;
            if (request || x.client < 0) x.client = request ? from : 1 - from;
            part.time = time;
            part.headers = new HeaderList(head);
            while (f.next()) {
                int tag = f.tag;
                if (tag == FieldReader.F_HTTP_METHOD) part.methodOrStatus = f.text();
                else if (tag == FieldReader.F_HTTP_URI || tag == FieldReader.F_HTTP_REASON) part.uriOrReason = f.text();
                else if (tag == FieldReader.F_HTTP_VERSION) part.version = f.text();
                else if (tag == FieldReader.F_HTTP_STATUS) part.status = (int) f.number();
                else if (tag == FieldReader.F_HTTP_HEADER_NAME) part.headers.addName(f);
                else if (tag == FieldReader.F_HTTP_HEADER_VALUE) part.headers.addValue(f);
                else bodyField(f, part, null);  // a message without a body ends with its head
            }
            if (part.ended && !request) x.done = true;
        } else {
            Part part = null;
            while (f.next()) {
                if (f.tag == FieldReader.F_HTTP_ROLE) {
                    role = (int) f.number();
                    part = role == 0 ? x.request : x.response;
                } else if (part != null) {
                    bodyField(f, part, head);
                }
            }
            if (kind == FieldReader.MSG_HTTP_BODY_END && role == 1) x.done = true;
        }
        // Exchanges go out in request order, each once its response has ended.
        while (pending.first[i] != null && pending.first[i].done) {
            Exchange done = pending.first[i];
            pending.first[i] = done.next;
            if (done.next == null) pending.last[i] = null;
            listener.http(done.build(stream.number(), pending, i));
        }
    }
}
