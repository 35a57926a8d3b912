package pakto;

import java.time.Duration;

/**
 * The bounds and timeouts of a {@link Conversations} engine. Every table
 * that traffic can grow has a bound here; what a bound throws away is
 * counted in {@link ConversationStatistics}. Timeouts run in capture time
 * (the frames' time stamps), not in wall-clock time. The setters return this
 * object, so that settings chain:
 * {@code new ConversationSettings().maxFlows(10_000).idleTimeout(Duration.ofSeconds(60))}.
 */
public final class ConversationSettings {
    static {
        NativeLibrary.load();
    }

    /** {@link #messages} bit: DNS over UDP and TCP on port 53 and {@link #dnsPort}. */
    public static final int DNS = messageConstant("PROTO_MSG_DNS");
    /** {@link #messages} bit: HTTP/1.x on any TCP port, recognised by its first bytes. */
    public static final int HTTP = messageConstant("PROTO_MSG_HTTP");
    /** {@link #messages} bit: TLS hellos on any TCP port, recognised by their first bytes. */
    public static final int TLS = messageConstant("PROTO_MSG_TLS");

    static final int MSET_COUNT = messageConstant("MSET_COUNT");
    static final int MSET_PROTOCOLS = messageConstant("MSET_PROTOCOLS");
    static final int MSET_MAX_BODY = messageConstant("MSET_MAX_BODY");
    static final int MSET_DNS_PORT = messageConstant("MSET_DNS_PORT");
    static final int MSET_DATA_EVENTS = messageConstant("MSET_DATA_EVENTS");

    final long[] values = new long[Conversations.SET_COUNT];
    final long[] messageValues = new long[MSET_COUNT];
    int eventBufferBytes = 4 << 20;

    /** The defaults: see each setter. */
    public ConversationSettings() {
        for (int i = 0; i < values.length; i++) values[i] = Conversations.defaultSetting(i);
        for (int i = 0; i < messageValues.length; i++) messageValues[i] = defaultMessageSetting(i);
    }

    /**
     * The application messages decoded natively beside the streams and
     * flows, handed to {@link ConversationListener#message} (and read into
     * objects by {@code pakto.message.Messages}). HTTP and TLS need the
     * stream bytes ({@link #streams} on, the default). Default none.
     *
     * @param protocols {@link #DNS}, {@link #HTTP} and {@link #TLS} ORed, or 0
     * @return this
     */
    public ConversationSettings messages(int protocols) {
        if ((protocols & ~(DNS | HTTP | TLS)) != 0) throw new IllegalArgumentException("unknown message protocols: " + protocols);
        messageValues[MSET_PROTOCOLS] = protocols;
        return this;
    }

    /**
     * Decoded body bytes delivered per HTTP message (after chunking and
     * content encoding are removed); the rest is counted only. Default 16 MiB.
     *
     * @param bytes 0 or more
     * @return this
     */
    public ConversationSettings maxBody(long bytes) {
        if (bytes < 0) throw new IllegalArgumentException("setting out of range: " + bytes);
        messageValues[MSET_MAX_BODY] = bytes;
        return this;
    }

    /**
     * A UDP and TCP port that carries DNS beside 53. Default none.
     *
     * @param port 1 to 65,535, or 0 for none
     * @return this
     */
    public ConversationSettings dnsPort(int port) {
        if (port < 0 || port > 65535) throw new IllegalArgumentException("setting out of range: " + port);
        messageValues[MSET_DNS_PORT] = port;
        return this;
    }

    /**
     * Whether the stream bytes reach {@link ConversationListener#streamData}
     * while analysers run ({@link #messages}): off, only the analysers read
     * them, which spares copying every byte to Java when messages are all a
     * program wants. Gaps, starts and ends of streams still come. Default on.
     *
     * @param on false to keep the bytes from the listener
     * @return this
     */
    public ConversationSettings streamBytes(boolean on) {
        messageValues[MSET_DATA_EVENTS] = on ? 1 : 0;
        return this;
    }

    static native int messageConstant(String name);

    static native long defaultMessageSetting(int which);

    /**
     * The largest IP datagram made whole from fragments: its IPv4 total
     * length, or its IPv6 payload length. Larger ones are dropped. Default 65,535.
     *
     * @param bytes 1 to 65,535
     * @return this
     */
    public ConversationSettings maxDatagram(int bytes) {
        return set(Conversations.SET_MAX_DATAGRAM, bytes, 1, 65535);
    }

    /**
     * How long an incomplete datagram waits for its fragments. Default 30 seconds.
     *
     * @param timeout a positive duration
     * @return this
     */
    public ConversationSettings fragmentTimeout(Duration timeout) {
        return set(Conversations.SET_FRAGMENT_TIMEOUT, timeout.toNanos(), 1, Long.MAX_VALUE);
    }

    /**
     * Memory that all incomplete datagrams together may hold (their bytes and
     * a fixed overhead each); beyond it the oldest is dropped. Default 64 MiB.
     *
     * @param bytes at least 4096
     * @return this
     */
    public ConversationSettings fragmentMemory(long bytes) {
        return set(Conversations.SET_FRAGMENT_MEMORY, bytes, 4096, Long.MAX_VALUE);
    }

    /**
     * Flows in the table at once; a new flow beyond it ends the least
     * recently active one (reason {@link EndReason#EVICTED}). Each flow takes
     * about 300 bytes. Default 262,144.
     *
     * @param flows at least 1
     * @return this
     */
    public ConversationSettings maxFlows(int flows) {
        return set(Conversations.SET_MAX_FLOWS, flows, 1, Integer.MAX_VALUE);
    }

    /**
     * Out-of-order bytes that one TCP connection may hold while it waits for
     * a hole to fill (with 96 bytes counted per segment); beyond it the hole is
     * reported as a gap ({@link GapReason#HOLD_LIMIT}) and skipped. With
     * {@link #heldByWindow} a connection whose receiver advertised a larger
     * window may hold that much. Default 4 MiB.
     *
     * @param bytes 0 (never wait) or more
     * @return this
     */
    public ConversationSettings heldPerStream(long bytes) {
        return set(Conversations.SET_HELD_PER_STREAM, bytes, 0, Long.MAX_VALUE);
    }

    /**
     * Out-of-order bytes that all connections together may hold; beyond it
     * the connection that began holding first has its holes skipped. Default 64 MiB.
     *
     * @param bytes 0 or more
     * @return this
     */
    public ConversationSettings heldTotal(long bytes) {
        return set(Conversations.SET_HELD_TOTAL, bytes, 0, Long.MAX_VALUE);
    }

    /**
     * Time without a frame after which a flow ends (reason
     * {@link EndReason#IDLE}); zero for never. Default 300 seconds.
     *
     * @param timeout zero or a positive duration
     * @return this
     */
    public ConversationSettings idleTimeout(Duration timeout) {
        return set(Conversations.SET_IDLE_TIMEOUT, timeout.toNanos(), 0, Long.MAX_VALUE);
    }

    /**
     * Time after a flow's first frame at which its record so far is issued
     * (reason {@link EndReason#ACTIVE}) and counting starts again; zero for
     * never. Default 1800 seconds.
     *
     * @param timeout zero or a positive duration
     * @return this
     */
    public ConversationSettings activeTimeout(Duration timeout) {
        return set(Conversations.SET_ACTIVE_TIMEOUT, timeout.toNanos(), 0, Long.MAX_VALUE);
    }

    /**
     * Whether a connection may hold as many out-of-order bytes as its
     * receiver advertised it would take (the largest window seen, scaled by
     * the shift that both SYNs offered, up to 1 GiB), when that is more than
     * {@link #heldPerStream}. The total ({@link #heldTotal}) still bounds
     * all. Default true.
     *
     * @param on true to size the hold by the window
     * @return this
     */
    public ConversationSettings heldByWindow(boolean on) {
        values[Conversations.SET_HELD_BY_WINDOW] = on ? 1 : 0;
        return this;
    }

    /**
     * Whether bytes that come ahead of a hole are delivered at once, with
     * their stream offset ({@link TcpStream#eventOffset}), instead of being
     * held until the hole fills: then no bytes are held, only the ranges
     * delivered ahead (96 bytes each, under {@link #heldPerStream} and
     * {@link #heldTotal}), and a hole may stay open until the stream ends.
     * Bytes are still delivered once, the first copy winning; their order is
     * that of arrival. For a listener that writes each byte at its offset.
     * Default false.
     *
     * @param on true to deliver out-of-order bytes at once
     * @return this
     */
    public ConversationSettings placeAhead(boolean on) {
        values[Conversations.SET_PLACE_AHEAD] = on ? 1 : 0;
        return this;
    }

    /**
     * Whether TCP bytes are reassembled and delivered; without, only flows
     * are kept (faster, when only the flow records matter). Default true.
     *
     * @param on true to deliver stream bytes
     * @return this
     */
    public ConversationSettings streams(boolean on) {
        values[Conversations.SET_STREAMS] = on ? 1 : 0;
        return this;
    }

    /**
     * The size of the engine's event buffer, which one native call fills.
     * Default 4 MiB.
     *
     * @param bytes at least 256 KiB
     * @return this
     */
    public ConversationSettings eventBuffer(int bytes) {
        if (bytes < Math.max(256 << 10, Conversations.MIN_EVENT_BUFFER)) {
            throw new IllegalArgumentException("an event buffer needs at least 256 KiB");
        }
        eventBufferBytes = bytes;
        return this;
    }

    /**
     * A copy of these settings, to change apart.
     *
     * @return the copy
     */
    public ConversationSettings copy() {
        ConversationSettings c = new ConversationSettings();
        System.arraycopy(values, 0, c.values, 0, values.length);
        c.eventBufferBytes = eventBufferBytes;
        return c;
    }

    private ConversationSettings set(int which, long value, long min, long max) {
        if (value < min || value > max) {
            throw new IllegalArgumentException("setting out of range: " + value + " (" + min + " to " + max + ")");
        }
        values[which] = value;
        return this;
    }
}
