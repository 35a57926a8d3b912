package pakto;

import java.net.InetAddress;
import java.net.UnknownHostException;
import pakto.packet.Format;

/**
 * One TCP connection's two byte streams as {@link Conversations} delivers
 * them: endpoint A sent the connection's first frame seen (the client, when
 * the SYN was captured), endpoint B is the other. One object per stream,
 * handed to every {@link ConversationListener} call about it.
 */
public final class TcpStream {
    /** Direction of the bytes that A sent to B. */
    public static final int A_TO_B = 0;
    /** Direction of the bytes that B sent to A. */
    public static final int B_TO_A = 1;

    private final long number;
    private final byte[] addressA;
    private final byte[] addressB;
    private final int portA;
    private final int portB;
    final long[] delivered = new long[2];
    final long[] missing = new long[2];
    EndReason endReason;
    private Object attachment;
    private final long firstSeconds;
    private final int firstNanos;
    long lastSeconds;
    int lastNanos;
    long eventSeconds;
    int eventNanos;
    long eventOffset;

    TcpStream(long number, byte[] addressA, int portA, byte[] addressB, int portB, long firstSeconds, int firstNanos) {
        this.number = number;
        this.addressA = addressA;
        this.portA = portA;
        this.addressB = addressB;
        this.portB = portB;
        this.firstSeconds = lastSeconds = eventSeconds = firstSeconds;
        this.firstNanos = lastNanos = eventNanos = firstNanos;
    }

    /** The time of the event of the call now made about this stream (events come in capture order). */
    void event(long seconds, int nanos, long offset) {
        eventSeconds = lastSeconds = seconds;
        eventNanos = lastNanos = nanos;
        eventOffset = offset;
    }

    /**
     * Capture time of the stream's first frame, seconds since 1970.
     *
     * @return the seconds
     */
    public long firstSeconds() {
        return firstSeconds;
    }

    /**
     * Capture time of the stream's first frame within its second.
     *
     * @return 0 to 999,999,999 nanoseconds
     */
    public int firstNanos() {
        return firstNanos;
    }

    /**
     * Capture time of the stream's last frame once it has ended; while it
     * is open, of the latest frame that delivered its bytes or gaps.
     *
     * @return the seconds since 1970
     */
    public long lastSeconds() {
        return lastSeconds;
    }

    /**
     * The nanoseconds of {@link #lastSeconds}.
     *
     * @return 0 to 999,999,999
     */
    public int lastNanos() {
        return lastNanos;
    }

    /**
     * During a listener call about this stream: the capture time of the
     * frame that caused it (for data, the frame that delivered the bytes;
     * for the end, the stream's last frame), seconds since 1970. Outside a
     * call, that of the latest call.
     *
     * @return the seconds
     */
    public long eventSeconds() {
        return eventSeconds;
    }

    /**
     * The nanoseconds of {@link #eventSeconds}.
     *
     * @return 0 to 999,999,999
     */
    public int eventNanos() {
        return eventNanos;
    }

    /**
     * During a {@code streamData} or {@code streamGap} call: the stream
     * offset (bytes of that direction before them, gaps counted) of the
     * call's first byte. With {@link ConversationSettings#placeAhead} it
     * tells where bytes that came ahead of a hole belong.
     *
     * @return the offset
     */
    public long eventOffset() {
        return eventOffset;
    }

    /**
     * The stream's number: 0, 1, ... in the order of the streams' first
     * frames, as tshark numbers {@code tcp.stream}.
     *
     * @return the stream number
     */
    public long number() {
        return number;
    }

    /**
     * Endpoint A's address.
     *
     * @return the address (IPv4 or IPv6)
     */
    public InetAddress addressA() {
        return address(addressA);
    }

    /**
     * Endpoint B's address.
     *
     * @return the address (IPv4 or IPv6)
     */
    public InetAddress addressB() {
        return address(addressB);
    }

    /**
     * Endpoint A's address as text (IPv6 compressed, as tshark writes it).
     *
     * @return the address text
     */
    public String addressTextA() {
        return Format.ip(addressA);
    }

    /**
     * Endpoint B's address as text (IPv6 compressed, as tshark writes it).
     *
     * @return the address text
     */
    public String addressTextB() {
        return Format.ip(addressB);
    }

    /**
     * Endpoint A's port.
     *
     * @return 0 to 65535
     */
    public int portA() {
        return portA;
    }

    /**
     * Endpoint B's port.
     *
     * @return 0 to 65535
     */
    public int portB() {
        return portB;
    }

    /**
     * Bytes delivered so far in one direction (gaps not counted).
     *
     * @param direction {@link #A_TO_B} or {@link #B_TO_A}
     * @return the bytes delivered
     */
    public long bytes(int direction) {
        return delivered[direction];
    }

    /**
     * Bytes reported missing so far in one direction.
     *
     * @param direction {@link #A_TO_B} or {@link #B_TO_A}
     * @return the bytes of its gaps
     */
    public long gapBytes(int direction) {
        return missing[direction];
    }

    /**
     * Why the stream ended.
     *
     * @return the reason, or null while it is open
     */
    public EndReason endReason() {
        return endReason;
    }

    /**
     * Keeps an object of the caller's with the stream (a parser's state, say).
     *
     * @param value the object, or null
     */
    public void attach(Object value) {
        attachment = value;
    }

    /**
     * The object that {@link #attach} kept.
     *
     * @return the object, or null
     */
    public Object attachment() {
        return attachment;
    }

    /**
     * The stream as "N A:port &gt; B:port".
     *
     * @return a line naming the stream
     */
    @Override
    public String toString() {
        return number + " " + endpoint(addressA, portA) + " > " + endpoint(addressB, portB);
    }

    static String endpoint(byte[] address, int port) {
        String text = Format.ip(address);
        return address.length == 16 ? "[" + text + "]:" + port : text + ":" + port;
    }

    static InetAddress address(byte[] bytes) {
        try {
            return InetAddress.getByAddress(bytes);
        } catch (UnknownHostException e) {
            throw new IllegalStateException(e);  // 4 or 16 bytes: never
        }
    }
}
