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

    TcpStream(long number, byte[] addressA, int portA, byte[] addressB, int portB) {
        this.number = number;
        this.addressA = addressA;
        this.portA = portA;
        this.addressB = addressB;
        this.portB = portB;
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
