package pakto;

import java.net.InetAddress;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.ArrayList;
import java.util.List;
import pakto.packet.Format;

/**
 * The record of one flow of {@link Conversations}: its two endpoints (A sent
 * its first frame), frames and bytes on the wire in each direction, the
 * times of its first and last frames, and for TCP the flags seen, the state
 * and the stream number. The record handed to
 * {@link ConversationListener#flowEnded} is a flyweight over the engine's
 * reused event buffer, valid during that call; {@link #copy} keeps one.
 *
 * <p>Frames count as they came: an IP datagram made whole from fragments
 * counts each of its fragments' frames and wire bytes.
 *
 * <p>A flow is keyed by the innermost IP header of its frames (as tshark
 * keys {@code tcp.stream}): traffic carried in a tunnel (IP in IP, GRE,
 * ERSPAN, VXLAN, Geneve) or over MPLS or PPPoE is the flow of the packets
 * inside, and {@link #tunnels} says through what its first frame came.
 */
public final class FlowRecord {
    private ByteBuffer buffer;
    private int at;

    FlowRecord(ByteBuffer buffer) {
        this.buffer = buffer;
    }

    FlowRecord moveTo(int offset) {
        at = offset;
        return this;
    }

    /**
     * A copy of this record that stays valid.
     *
     * @return a new record holding the same values
     */
    public FlowRecord copy() {
        ByteBuffer own = ByteBuffer.allocate(Conversations.FULL_RECORD).order(ByteOrder.nativeOrder());
        own.put(0, buffer, at, Conversations.FULL_RECORD);
        return new FlowRecord(own);
    }

    /**
     * The IP protocol number: 6 TCP, 17 UDP, 1 ICMP, 58 ICMPv6, or another.
     *
     * @return the protocol number
     */
    public int protocol() {
        return buffer.get(at + Conversations.PROTOCOL) & 0xFF;
    }

    /**
     * The protocol's name: "tcp", "udp", "icmp", "icmpv6", or "ip" for the others.
     *
     * @return the name
     */
    public String protocolName() {
        switch (protocol()) {
            case 6: return "tcp";
            case 17: return "udp";
            case 1: return "icmp";
            case 58: return "icmpv6";
            default: return "ip";
        }
    }

    /**
     * The IP version.
     *
     * @return 4 or 6
     */
    public int ipVersion() {
        return buffer.get(at + Conversations.VERSION);
    }

    /**
     * Endpoint A's address bytes.
     *
     * @return 4 bytes (IPv4) or 16 (IPv6), a new array
     */
    public byte[] addressBytesA() {
        return address(Conversations.ADDRESS_A);
    }

    /**
     * Endpoint B's address bytes.
     *
     * @return 4 bytes (IPv4) or 16 (IPv6), a new array
     */
    public byte[] addressBytesB() {
        return address(Conversations.ADDRESS_B);
    }

    /**
     * Endpoint A's address.
     *
     * @return the address
     */
    public InetAddress addressA() {
        return TcpStream.address(addressBytesA());
    }

    /**
     * Endpoint B's address.
     *
     * @return the address
     */
    public InetAddress addressB() {
        return TcpStream.address(addressBytesB());
    }

    /**
     * Endpoint A's address as text (IPv6 compressed, as tshark writes it).
     *
     * @return the address text
     */
    public String addressTextA() {
        return Format.ip(addressBytesA());
    }

    /**
     * Endpoint B's address as text (IPv6 compressed, as tshark writes it).
     *
     * @return the address text
     */
    public String addressTextB() {
        return Format.ip(addressBytesB());
    }

    /**
     * Endpoint A's port.
     *
     * @return the TCP or UDP port, 0 for other protocols
     */
    public int portA() {
        return buffer.getShort(at + Conversations.PORT_A) & 0xFFFF;
    }

    /**
     * Endpoint B's port.
     *
     * @return the TCP or UDP port, 0 for other protocols
     */
    public int portB() {
        return buffer.getShort(at + Conversations.PORT_B) & 0xFFFF;
    }

    /**
     * Frames from A to B.
     *
     * @return the frame count
     */
    public long framesAB() {
        return buffer.getLong(at + Conversations.FRAMES_AB);
    }

    /**
     * Bytes on the wire from A to B.
     *
     * @return the sum of the frames' wire lengths
     */
    public long bytesAB() {
        return buffer.getLong(at + Conversations.BYTES_AB);
    }

    /**
     * Frames from B to A.
     *
     * @return the frame count
     */
    public long framesBA() {
        return buffer.getLong(at + Conversations.FRAMES_BA);
    }

    /**
     * Bytes on the wire from B to A.
     *
     * @return the sum of the frames' wire lengths
     */
    public long bytesBA() {
        return buffer.getLong(at + Conversations.BYTES_BA);
    }

    /**
     * Capture time of the first frame, seconds.
     *
     * @return seconds since 1970
     */
    public long startSeconds() {
        return buffer.getLong(at + Conversations.FIRST_SECONDS);
    }

    /**
     * Capture time of the first frame within its second.
     *
     * @return 0 to 999,999,999 nanoseconds
     */
    public int startNanos() {
        return buffer.getInt(at + Conversations.FIRST_NANOS);
    }

    /**
     * Capture time of the last frame, seconds.
     *
     * @return seconds since 1970
     */
    public long lastSeconds() {
        return buffer.getLong(at + Conversations.SECONDS);
    }

    /**
     * Capture time of the last frame within its second.
     *
     * @return 0 to 999,999,999 nanoseconds
     */
    public int lastNanos() {
        return buffer.getInt(at + Conversations.NANOS);
    }

    /**
     * Time from the first frame to the last.
     *
     * @return nanoseconds
     */
    public long durationNanos() {
        return (lastSeconds() - startSeconds()) * 1_000_000_000L + lastNanos() - startNanos();
    }

    /**
     * The TCP flags that A sent, ORed over its segments (FIN 0x01, SYN 0x02,
     * RST 0x04, PSH 0x08, ACK 0x10, URG 0x20, ECE 0x40, CWR 0x80).
     *
     * @return the flags, 0 for other protocols
     */
    public int tcpFlagsAB() {
        return buffer.get(at + Conversations.FLAGS_AB) & 0xFF;
    }

    /**
     * The TCP flags that B sent, ORed over its segments.
     *
     * @return the flags, 0 for other protocols
     */
    public int tcpFlagsBA() {
        return buffer.get(at + Conversations.FLAGS_BA) & 0xFF;
    }

    /**
     * The TCP state the flow reached: "none" (no handshake seen and no
     * segment), "syn-sent", "syn-received", "established", "closing" (one
     * FIN), "closed" (both FINs), "reset".
     *
     * @return the state's name; "none" for other protocols
     */
    public String tcpState() {
        switch (buffer.get(at + Conversations.STATE)) {
            case 1: return "syn-sent";
            case 2: return "syn-received";
            case 3: return "established";
            case 4: return "closing";
            case 5: return "closed";
            case 6: return "reset";
            default: return "none";
        }
    }

    /**
     * The TCP stream number, as {@link TcpStream#number}.
     *
     * @return the stream number, -1 for other protocols
     */
    public long stream() {
        return buffer.getLong(at + Conversations.STREAM);
    }

    /**
     * The number (from 0) of the flow's first frame among all frames fed to
     * the engine; ordering records by it orders them by first frame.
     *
     * @return the frame number
     */
    public long firstFrame() {
        return buffer.getLong(at + Conversations.ORDINAL);
    }

    /**
     * Why the record was issued.
     *
     * @return the reason
     */
    public EndReason reason() {
        return EndReason.of(buffer.getInt(at + Conversations.REASON));
    }

    /**
     * What the flow's first frame came through, outermost first; empty for
     * a flow whose IP header came straight after the link header.
     *
     * @return a new list of the layers
     */
    public List<Tunnel> tunnels() {
        int count = Math.max(0, Math.min(buffer.getInt(at + Conversations.TUNNEL_COUNT), Conversations.MAX_TUNNELS));
        List<Tunnel> list = new ArrayList<>(count);
        for (int i = 0; i < count; i++) {
            int t = at + Conversations.TUNNELS + i * Conversations.TUNNEL_ENTRY;
            int version = buffer.get(t + Conversations.TUNNEL_VERSION);
            byte[] source = new byte[version == 6 ? 16 : 4];
            byte[] destination = new byte[source.length];
            buffer.get(t + Conversations.TUNNEL_SOURCE, source);
            buffer.get(t + Conversations.TUNNEL_DESTINATION, destination);
            list.add(new Tunnel(buffer.get(t + Conversations.TUNNEL_KIND) & 0xFF, version,
                    buffer.getLong(t + Conversations.TUNNEL_ID), source, destination));
        }
        return list;
    }

    private byte[] address(int field) {
        byte[] a = new byte[ipVersion() == 6 ? 16 : 4];
        buffer.get(at + field, a);
        return a;
    }
}
