package pakto;

import java.io.InputStream;
import java.lang.ref.Cleaner;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;

/**
 * What the frames of a capture carry, put back together natively on the
 * bulk path: IP datagrams made whole from their fragments, the bytes of each
 * TCP connection in order in both directions, and a table of flows (TCP,
 * UDP, ICMP, ICMPv6 and other IP traffic) with their counters. It is fed
 * {@link FrameBatch}es, from a {@link PaktoCaptor} with {@link #run} or one
 * by one with {@link #feed}, and reports to a {@link ConversationListener}.
 *
 * <p>Each {@link #feed} is one native call per batch (a few more when the
 * batch's events overflow the event buffer): the engine writes its events as
 * fixed-size records into a reused direct buffer, and this class then calls
 * the listener for each. Nothing is allocated per segment; the stream bytes
 * reach the listener as a view of that buffer, valid during the call.
 *
 * <h2>Rules</h2>
 * <ul>
 * <li>IPv4 fragments: a datagram is whole when every byte up to the end of
 * its last fragment has come. Where fragments overlap, the bytes that came
 * first are kept (first data wins); a fragment that contradicts the length
 * fixed by the last fragment drops the datagram.</li>
 * <li>IPv6 fragments: a datagram with overlapping fragments is dropped, and
 * its later fragments too until its timeout (RFC 5722). An atomic fragment
 * (offset 0, no more fragments) is a whole datagram.</li>
 * <li>TCP: each direction's bytes are delivered once, in sequence order from
 * the initial sequence number (from the first byte seen when the connection
 * was picked up without its SYN), across sequence-number wrap. Bytes that
 * come again (retransmitted or overlapping) are dropped: the first copy
 * wins. Out-of-order bytes wait until the hole before them fills, up to
 * the connection's hold limit (the larger of
 * {@link ConversationSettings#heldPerStream} and the window its receiver
 * advertised, scaled as its SYN said) and the engine's total; a hole that
 * cannot fill (a bound reached, a FIN or RST, the idle timeout, eviction,
 * the end) is reported with
 * {@link ConversationListener#streamGap(TcpStream, int, long, GapReason)}
 * and skipped, its {@link GapReason} telling a bound from bytes missing in
 * the capture. With {@link ConversationSettings#placeAhead} nothing is
 * held: bytes ahead of a hole are delivered at once with their offset
 * ({@link TcpStream#eventOffset}), for a listener that writes each byte at
 * its place. A segment cut by the snapshot length delivers the bytes
 * captured; the rest is a gap ({@link GapReason#CUT}).</li>
 * <li>The frames of an IP datagram that never became whole (timed out,
 * evicted, contradicting or overlapping) are counted in a flow of their
 * own between its two addresses, of protocol {@link #FRAGMENTS_PROTOCOL},
 * as tshark's IP conversations count them.</li>
 * <li>A stream ends when both FINs and all bytes before them are in, at a
 * RST, at the idle timeout, when evicted, at {@link #finish}, or when a SYN
 * (without ACK) on the same addresses and ports follows a closed or reset
 * connection or carries another initial sequence number: that SYN begins a
 * new stream. Streams are numbered 0, 1, ... in the order of their first
 * frames, as tshark numbers {@code tcp.stream}.</li>
 * <li>Every table has a bound ({@link ConversationSettings}); what it drops
 * or ends is counted ({@link #statistics}).</li>
 * </ul>
 *
 * <h2>The first request line of every TCP connection of a capture</h2>
 * <pre>{@code
 * import java.nio.ByteBuffer;
 * import java.nio.charset.StandardCharsets;
 * import pakto.ConversationListener;
 * import pakto.Conversations;
 * import pakto.PaktoCaptor;
 * import pakto.TcpStream;
 *
 * public final class FirstLines {
 *     public static void main(String[] args) throws Exception {
 *         ConversationListener listener = new ConversationListener() {
 *             @Override
 *             public void streamData(TcpStream stream, int direction, ByteBuffer data) {
 *                 if (direction != TcpStream.A_TO_B) return;
 *                 StringBuilder line = (StringBuilder) stream.attachment();
 *                 if (line == null) stream.attach(line = new StringBuilder());
 *                 if (line.length() > 0 && line.charAt(line.length() - 1) == '\n') return;  // printed
 *                 while (data.hasRemaining() && line.length() < 200) {
 *                     char c = (char) (data.get() & 0xFF);
 *                     line.append(c);
 *                     if (c == '\n') {
 *                         System.out.println(stream + ": " + line.toString().strip());
 *                         return;
 *                     }
 *                 }
 *             }
 *         };
 *         try (PaktoCaptor captor = PaktoCaptor.openFile(args[0]);
 *              Conversations conversations = new Conversations(listener)) {
 *             if (conversations.run(captor) == -1) System.err.println(captor.getErrorMessage());
 *             System.err.println(conversations.statistics());
 *         }
 *     }
 * }
 * }</pre>
 * For one direction of one stream, {@link #openStream} gives an
 * {@link InputStream} instead.
 *
 * <p>A live interface spread over several captors ({@link CaptorGroup})
 * takes one engine per captor, and {@link FanoutMode#HASH}, so that each
 * connection is whole in one engine: see {@link CaptorGroup}.
 *
 * <p>An engine is used by one thread at a time. Close it when done: its
 * native tables hold up to the bounds' memory until then (or until it has
 * become unreachable and the garbage collector finds it).
 */
public final class Conversations implements AutoCloseable {
    static {
        NativeLibrary.load();
    }

    // The layout of the event buffer, as the native engine defines it.
    static final int EVENTS_START = eventField("EVENTS_START");
    static final int SHORT_RECORD = eventField("SHORT_RECORD");
    static final int FULL_RECORD = eventField("FULL_RECORD");
    static final int MIN_EVENT_BUFFER = eventField("MIN_EVENT_BUFFER");
    static final int EVENT_COUNT = eventField("EVENT_COUNT");
    static final int NEXT_FRAME = eventField("NEXT_FRAME");
    static final int MORE = eventField("MORE");
    static final int STATS = eventField("STATS");
    static final int TYPE = eventField("TYPE");
    static final int SIZE = eventField("SIZE");
    static final int SLOT = eventField("SLOT");
    static final int DIRECTION = eventField("DIRECTION");
    static final int STREAM = eventField("STREAM");
    static final int LENGTH = eventField("LENGTH");
    static final int OFFSET = eventField("OFFSET");
    static final int SECONDS = eventField("SECONDS");
    static final int NANOS = eventField("NANOS");
    static final int REASON = eventField("REASON");
    static final int ORDINAL = eventField("ORDINAL");
    static final int ADDRESS_A = eventField("ADDRESS_A");
    static final int ADDRESS_B = eventField("ADDRESS_B");
    static final int PORT_A = eventField("PORT_A");
    static final int PORT_B = eventField("PORT_B");
    static final int PROTOCOL = eventField("PROTOCOL");
    static final int VERSION = eventField("VERSION");
    static final int FLAGS_AB = eventField("FLAGS_AB");
    static final int FLAGS_BA = eventField("FLAGS_BA");
    static final int STATE = eventField("STATE");
    static final int FRAMES_AB = eventField("FRAMES_AB");
    static final int BYTES_AB = eventField("BYTES_AB");
    static final int FRAMES_BA = eventField("FRAMES_BA");
    static final int BYTES_BA = eventField("BYTES_BA");
    static final int FIRST_SECONDS = eventField("FIRST_SECONDS");
    static final int FIRST_NANOS = eventField("FIRST_NANOS");
    static final int TUNNEL_COUNT = eventField("TUNNEL_COUNT");
    static final int TUNNELS = eventField("TUNNELS");
    static final int TUNNEL_ENTRY = eventField("TUNNEL_ENTRY");
    static final int MAX_TUNNELS = eventField("MAX_TUNNELS");
    static final int TUNNEL_KIND = eventField("TUNNEL_KIND");
    static final int TUNNEL_VERSION = eventField("TUNNEL_VERSION");
    static final int TUNNEL_ID = eventField("TUNNEL_ID");
    static final int TUNNEL_SOURCE = eventField("TUNNEL_SOURCE");
    static final int TUNNEL_DESTINATION = eventField("TUNNEL_DESTINATION");
    static final int EVENT_DATA = eventField("EVENT_DATA");
    static final int EVENT_GAP = eventField("EVENT_GAP");
    static final int EVENT_STREAM_START = eventField("EVENT_STREAM_START");
    static final int EVENT_STREAM_END = eventField("EVENT_STREAM_END");
    static final int EVENT_FLOW_END = eventField("EVENT_FLOW_END");
    static final int EVENT_MESSAGE = eventField("EVENT_MESSAGE");
    static final int SET_COUNT = eventField("SET_COUNT");
    static final int SET_MAX_DATAGRAM = eventField("SET_MAX_DATAGRAM");
    static final int SET_FRAGMENT_TIMEOUT = eventField("SET_FRAGMENT_TIMEOUT");
    static final int SET_FRAGMENT_MEMORY = eventField("SET_FRAGMENT_MEMORY");
    static final int SET_MAX_FLOWS = eventField("SET_MAX_FLOWS");
    static final int SET_HELD_PER_STREAM = eventField("SET_HELD_PER_STREAM");
    static final int SET_HELD_TOTAL = eventField("SET_HELD_TOTAL");
    static final int SET_IDLE_TIMEOUT = eventField("SET_IDLE_TIMEOUT");
    static final int SET_ACTIVE_TIMEOUT = eventField("SET_ACTIVE_TIMEOUT");
    static final int SET_STREAMS = eventField("SET_STREAMS");
    static final int STAT_COUNT = eventField("STAT_COUNT");
    static final int STAT_FRAMES = eventField("STAT_FRAMES");
    static final int STAT_NOT_IP = eventField("STAT_NOT_IP");
    static final int STAT_MALFORMED = eventField("STAT_MALFORMED");
    static final int STAT_FRAGMENTS = eventField("STAT_FRAGMENTS");
    static final int STAT_DATAGRAMS_REASSEMBLED = eventField("STAT_DATAGRAMS_REASSEMBLED");
    static final int STAT_FRAGMENTS_DROPPED = eventField("STAT_FRAGMENTS_DROPPED");
    static final int STAT_FRAGMENT_TIMEOUTS = eventField("STAT_FRAGMENT_TIMEOUTS");
    static final int STAT_FRAGMENT_OVERLAPS = eventField("STAT_FRAGMENT_OVERLAPS");
    static final int STAT_FRAGMENT_EVICTIONS = eventField("STAT_FRAGMENT_EVICTIONS");
    static final int STAT_FRAGMENT_OVERSIZE = eventField("STAT_FRAGMENT_OVERSIZE");
    static final int STAT_FRAGMENT_BYTES_NOW = eventField("STAT_FRAGMENT_BYTES_NOW");
    static final int STAT_FRAGMENT_BYTES_PEAK = eventField("STAT_FRAGMENT_BYTES_PEAK");
    static final int STAT_FLOWS = eventField("STAT_FLOWS");
    static final int STAT_FLOWS_NOW = eventField("STAT_FLOWS_NOW");
    static final int STAT_FLOW_EVICTIONS = eventField("STAT_FLOW_EVICTIONS");
    static final int STAT_STREAMS = eventField("STAT_STREAMS");
    static final int STAT_STREAM_BYTES = eventField("STAT_STREAM_BYTES");
    static final int STAT_GAPS = eventField("STAT_GAPS");
    static final int STAT_GAP_BYTES = eventField("STAT_GAP_BYTES");
    static final int STAT_DUPLICATE_BYTES = eventField("STAT_DUPLICATE_BYTES");
    static final int STAT_HELD_BYTES_NOW = eventField("STAT_HELD_BYTES_NOW");
    static final int STAT_HELD_BYTES_PEAK = eventField("STAT_HELD_BYTES_PEAK");
    static final int STAT_HELD_EVICTIONS = eventField("STAT_HELD_EVICTIONS");
    static final int STAT_LATE_SEGMENTS = eventField("STAT_LATE_SEGMENTS");
    static final int STAT_CUT_SEGMENTS = eventField("STAT_CUT_SEGMENTS");
    static final int STAT_CUT_BYTES = eventField("STAT_CUT_BYTES");
    static final int STAT_HOLD_LIMIT_GAPS = eventField("STAT_HOLD_LIMIT_GAPS");
    static final int STAT_INCOMPLETE_FRAMES = eventField("STAT_INCOMPLETE_FRAMES");
    static final int SET_HELD_BY_WINDOW = eventField("SET_HELD_BY_WINDOW");
    static final int SET_PLACE_AHEAD = eventField("SET_PLACE_AHEAD");
    /** The protocol number of the flows that count the frames of datagrams that never became whole. */
    public static final int FRAGMENTS_PROTOCOL = eventField("FRAGMENTS_PROTOCOL");
    static final int STAT_TUNNELED = eventField("STAT_TUNNELED");
    static final int STAT_NESTING_LIMIT = eventField("STAT_NESTING_LIMIT");
    static final int STAT_OFFLOAD_FRAMES = eventField("STAT_OFFLOAD_FRAMES");
    static final int STAT_JUMBO_FRAMES = eventField("STAT_JUMBO_FRAMES");
    static final int STAT_UNKNOWN_LINK = eventField("STAT_UNKNOWN_LINK");
    static final int STAT_UNKNOWN_LINK_TYPE = eventField("STAT_UNKNOWN_LINK_TYPE");

    private static final Cleaner cleaner = Cleaner.create();

    private final ConversationListener listener;
    private final int handle;
    private final ByteBuffer events;
    private final ByteBuffer data;
    private final ByteBuffer fields;
    private final FlowRecord flow;
    private final Cleaner.Cleanable release;
    private TcpStream[] streams = new TcpStream[256];
    private boolean closed;

    /**
     * An engine with the default settings.
     *
     * @param listener receives the streams, gaps and flows
     */
    public Conversations(ConversationListener listener) {
        this(listener, new ConversationSettings());
    }

    /**
     * An engine with the given settings (read now; later changes to the
     * settings object do not reach it).
     *
     * @param listener receives the streams, gaps and flows
     * @param settings its bounds and timeouts
     * @throws IllegalStateException when 1024 engines are open already
     */
    public Conversations(ConversationListener listener, ConversationSettings settings) {
        if (listener == null) throw new NullPointerException("listener");
        this.listener = listener;
        events = ByteBuffer.allocateDirect(settings.eventBufferBytes).order(ByteOrder.nativeOrder());
        data = events.asReadOnlyBuffer();  // big-endian, as the wire
        fields = events.asReadOnlyBuffer().order(ByteOrder.nativeOrder());
        flow = new FlowRecord(events);
        int h = nativeCreate(settings.values.clone());
        handle = h;
        release = cleaner.register(this, () -> nativeDestroy(h));
        if (settings.messageValues[ConversationSettings.MSET_PROTOCOLS] != 0) nativeMessages(h, settings.messageValues.clone());
    }

    /**
     * Feeds the frames of one batch, in order, and calls the listener for
     * what they complete.
     *
     * @param batch frames read by {@link PaktoCaptor#nextBatch} (or
     *     {@link PaktoCaptor#loopBatch})
     * @throws IllegalStateException on a closed engine
     */
    public void feed(FrameBatch batch) {
        checkOpen();
        int size = batch.size();
        int next = 0;
        do {
            nativeFeed(handle, batch.buffer, batch.slots, next, events);
            next = events.getInt(NEXT_FRAME);
            dispatch();
        } while (next < size || events.getInt(MORE) != 0);
    }

    /**
     * The end of the capture: every open stream and flow ends (reason
     * {@link EndReason#CAPTURE}), with its holes reported, and incomplete
     * datagrams are dropped. The engine can be fed again afterwards; stream
     * numbers go on.
     *
     * @throws IllegalStateException on a closed engine
     */
    public void finish() {
        checkOpen();
        do {
            nativeFinish(handle, events);
            dispatch();
        } while (events.getInt(MORE) != 0);
    }

    /**
     * Reads the captor's frames in batches and feeds them until the end of
     * the file, an error or {@link PaktoCaptor#breakLoop}, then calls
     * {@link #finish}.
     *
     * @param captor an open captor (file or live)
     * @return as {@link PaktoCaptor#loopBatch}: 0 at the end of a file, -1 on
     *     an error (the reason in {@link PaktoCaptor#getErrorMessage}), -2
     *     after {@link PaktoCaptor#breakLoop}
     * @throws IllegalStateException on a closed engine or captor
     */
    public int run(PaktoCaptor captor) {
        checkOpen();
        int result = captor.loopBatch(-1, new FrameBatch(1024, 1 << 20), this::feed);
        finish();
        return result;
    }

    /**
     * The engine's counters, as of its last feed or finish.
     *
     * @return a snapshot of the counters
     */
    public ConversationStatistics statistics() {
        long[] values = new long[STAT_COUNT];
        for (int i = 0; i < values.length; i++) values[i] = events.getLong(STATS + 8 * i);
        return new ConversationStatistics(values);
    }

    /**
     * The counters of the application messages' analysers, as of now:
     * {@code dns_messages}, {@code dns_malformed}, {@code http_requests},
     * {@code http_responses}, {@code http_malformed}, {@code http_gaps},
     * {@code http_truncated}, {@code http_decode_errors},
     * {@code tls_client_hellos}, {@code tls_server_hellos},
     * {@code tls_malformed} (zeros when no analyser runs).
     *
     * @return the counters by name, in that order
     * @throws IllegalStateException on a closed engine
     */
    public java.util.Map<String, Long> messageStatistics() {
        checkOpen();
        String[] names = {"dns_messages", "dns_malformed", "http_requests", "http_responses", "http_malformed",
            "http_gaps", "http_truncated", "http_decode_errors", "tls_client_hellos", "tls_server_hellos",
            "tls_malformed"};
        long[] values = new long[ConversationSettings.messageConstant("MSTAT_COUNT")];
        nativeMessageStatistics(handle, values);
        java.util.Map<String, Long> out = new java.util.LinkedHashMap<>();
        for (String name : names) out.put(name, values[ConversationSettings.messageConstant("MSTAT_" + name.toUpperCase(java.util.Locale.ROOT))]);
        return out;
    }

    /**
     * One direction of one TCP stream of a captor's frames, as an input
     * stream: reading it reads the captor's batches, through an engine of its
     * own, until the stream's bytes are there. Gaps are left out (their bytes
     * are not in the stream); the end of the stream is the end of the input.
     *
     * <p>The input consumes the captor: it reads the frames of every stream
     * to find this one's, and stops reading once the stream has ended.
     * Streams are numbered from the captor's place when the input opens. A
     * captor serves one input only: opening a second one on the same captor,
     * even after the first has closed, throws, so that no input silently
     * misses frames that another took. For several streams (or both
     * directions) of one capture, use one {@link Conversations} engine with
     * a listener, or open the file once per input. Closing the input closes
     * its engine, not the captor.
     *
     * @param captor an open captor, read from its current place
     * @param stream the stream number, as {@link TcpStream#number}
     * @param direction {@link TcpStream#A_TO_B} or {@link TcpStream#B_TO_A}
     * @return the input stream; its read throws {@link java.io.IOException}
     *     when the capture ends without the stream, or the captor fails
     * @throws IllegalArgumentException for a negative stream number or a
     *     direction other than the two
     * @throws IllegalStateException when an input has read this captor already
     */
    public static InputStream openStream(PaktoCaptor captor, long stream, int direction) {
        if (direction != TcpStream.A_TO_B && direction != TcpStream.B_TO_A) {
            throw new IllegalArgumentException("direction " + direction + ": TcpStream.A_TO_B (0) or TcpStream.B_TO_A (1)");
        }
        if (stream < 0) throw new IllegalArgumentException("stream number " + stream + ": 0 or more");
        if (captor == null) throw new NullPointerException("captor");
        return new StreamInput(captor, stream, direction);
    }

    /** Frees the native engine; closing twice does nothing. */
    @Override
    public void close() {
        if (closed) return;
        closed = true;
        release.clean();
    }

    private void checkOpen() {
        if (closed) throw new IllegalStateException("The Conversations engine is closed.");
    }

    /** Calls the listener for each event of the buffer. */
    private void dispatch() {
        int count = events.getInt(EVENT_COUNT);
        int at = EVENTS_START;
        RuntimeException failed = null;
        for (int k = 0; k < count; k++) {
            int type = events.getInt(at + TYPE);
            int slot = events.getInt(at + SLOT);
            try {
                if (type == EVENT_DATA) {
                    TcpStream s = streams[slot];
                    int direction = events.getInt(at + DIRECTION);
                    int length = (int) events.getLong(at + LENGTH);
                    s.delivered[direction] += length;
                    s.event(events.getLong(at + SECONDS), events.getInt(at + NANOS), events.getLong(at + OFFSET));
                    data.limit(at + SHORT_RECORD + length).position(at + SHORT_RECORD);
                    if (failed == null) listener.streamData(s, direction, data);
                } else if (type == EVENT_GAP) {
                    TcpStream s = streams[slot];
                    int direction = events.getInt(at + DIRECTION);
                    long length = events.getLong(at + LENGTH);
                    s.missing[direction] += length;
                    s.event(events.getLong(at + SECONDS), events.getInt(at + NANOS), events.getLong(at + OFFSET));
                    if (failed == null) listener.streamGap(s, direction, length, GapReason.of(events.getInt(at + REASON)));
                } else if (type == EVENT_STREAM_START) {
                    flow.moveTo(at);
                    if (slot >= streams.length) streams = java.util.Arrays.copyOf(streams, Math.max(slot + 1, 2 * streams.length));
                    TcpStream s = new TcpStream(flow.stream(), flow.addressBytesA(), flow.portA(), flow.addressBytesB(), flow.portB(),
                            flow.startSeconds(), flow.startNanos());
                    streams[slot] = s;
                    if (failed == null) listener.streamStarted(s);
                } else if (type == EVENT_STREAM_END) {
                    TcpStream s = streams[slot];
                    streams[slot] = null;
                    s.endReason = EndReason.of(events.getInt(at + REASON));
                    s.event(events.getLong(at + SECONDS), events.getInt(at + NANOS), s.eventOffset);
                    if (failed == null) listener.streamEnded(s, s.endReason);
                } else if (type == EVENT_FLOW_END) {
                    if (failed == null) listener.flowEnded(flow.moveTo(at));
                } else if (type == EVENT_MESSAGE) {
                    long stream = events.getLong(at + STREAM);
                    int length = (int) events.getLong(at + LENGTH);
                    fields.limit(at + SHORT_RECORD + length).position(at + SHORT_RECORD);
                    if (failed == null) {
                        listener.message(stream >= 0 ? streams[slot] : null, events.getInt(at + DIRECTION),
                                events.getInt(at + REASON), events.getLong(at + SECONDS), events.getInt(at + NANOS), fields);
                    }
                }
            } catch (RuntimeException e) {
                failed = e;
            }
            at += events.getInt(at + SIZE);
        }
        if (failed != null) throw failed;
    }

    /**
     * The capture library's name of a link type.
     *
     * @param linkType a DLT value, as {@link FrameBatch#linkType}
     * @return the name ("EN10MB", "PPP", ...), or null when the library knows none
     */
    public static native String linkTypeName(int linkType);

    static native int eventField(String name);

    static native long defaultSetting(int which);

    private static native int nativeCreate(long[] settings);

    private static native void nativeDestroy(int handle);

    private static native void nativeFeed(int handle, ByteBuffer batch, int slots, int from, ByteBuffer events);

    private static native void nativeFinish(int handle, ByteBuffer events);

    private static native void nativeMessages(int handle, long[] settings);

    private static native void nativeMessageStatistics(int handle, long[] into);
}
