package pakto;

import java.nio.ByteBuffer;

/**
 * A flyweight over one frame of a {@link FrameBatch}: every getter reads its
 * field from the batch's buffer when called, and nothing is allocated. The
 * view is the batch's only one; {@link FrameBatch#get} moves it, and the next
 * read into the batch replaces what it shows.
 *
 * <p>The layers are those of the batch record: VLAN tags, Linux cooked
 * (SLL, SLL2), BSD null and raw IP links of either version, IPv4 (options,
 * fragments), IPv6 (extension headers), ARP, TCP, UDP, ICMP and ICMPv6. A
 * getter of a layer that the frame does not carry returns -1 (or 0 for
 * addresses); wire fields are read in network byte order and returned
 * unsigned where the Java type allows.
 */
public final class FrameView {
    private final FrameBatch batch;
    private final ByteBuffer record;
    private final ByteBuffer wire;
    private final ByteBuffer payload;
    private int index;
    private int at;     // this frame's record
    private int frame;  // this frame's first byte in the buffer

    FrameView(FrameBatch batch) {
        this.batch = batch;
        record = batch.buffer;
        wire = batch.wire;
        payload = batch.buffer.duplicate();
    }

    FrameView moveTo(int i) {
        index = i;
        at = FrameBatch.BATCH_HEADER + i * FrameBatch.RECORD_SIZE;
        frame = batch.dataStart + record.getInt(at + FrameBatch.DATA_OFFSET);
        return this;
    }

    /**
     * The frame's position in its batch.
     *
     * @return 0 to {@code size() - 1} of the batch
     */
    public int index() {
        return index;
    }

    /**
     * Capture time, whole seconds.
     *
     * @return seconds since 1970
     */
    public long seconds() {
        return record.getLong(at + FrameBatch.SECONDS);
    }

    /**
     * Capture time within the second, in nanoseconds: all nine digits of a
     * nanosecond capture, microseconds times 1000 otherwise (see
     * {@link FrameBatch#nanosecondTimestamps}).
     *
     * @return 0 to 999,999,999
     */
    public int nanos() {
        return record.getInt(at + FrameBatch.NANOS);
    }

    /**
     * Capture time within the second, in microseconds, as the typed objects carry it.
     *
     * @return 0 to 999,999
     */
    public int micros() {
        return nanos() / 1000;
    }

    /**
     * Bytes captured of the frame.
     *
     * @return the captured length
     */
    public int caplen() {
        return record.getInt(at + FrameBatch.CAPLEN);
    }

    /**
     * The frame's length on the wire.
     *
     * @return the wire length
     */
    public int wireLength() {
        return record.getInt(at + FrameBatch.WIRE_LENGTH);
    }

    /**
     * Bytes of the frame held in the batch: {@link #caplen}, or fewer when
     * {@link #truncated}.
     *
     * @return the stored length
     */
    public int storedLength() {
        return record.getInt(at + FrameBatch.STORED);
    }

    /**
     * Whether the frame was longer than the batch's whole data area and is
     * held cut to it; its layers were then found in the stored bytes only.
     *
     * @return true for a cut frame
     */
    public boolean truncated() {
        return (record.get(at + FrameBatch.FLAGS) & FrameBatch.FLAG_TRUNCATED) != 0;
    }

    /**
     * The link layer, one of the {@code FrameBatch.LINK_} values.
     *
     * @return the link kind
     */
    public int link() {
        return record.get(at + FrameBatch.LINK) & 0xFF;
    }

    /**
     * The network layer, one of the {@code FrameBatch.NETWORK_} values.
     *
     * @return the network kind
     */
    public int network() {
        return record.get(at + FrameBatch.NETWORK) & 0xFF;
    }

    /**
     * The EtherType that the link names for the network layer (after any VLAN tags).
     *
     * @return the EtherType, or -1 when the link names none
     */
    public int networkType() {
        return record.getInt(at + FrameBatch.NETWORK_TYPE);
    }

    /**
     * The transport protocol decoded: 1 (ICMP), 6 (TCP), 17 (UDP), 58 (ICMPv6).
     *
     * @return the protocol number, or 0 when no transport header was decoded
     */
    public int protocol() {
        return record.get(at + FrameBatch.PROTOCOL) & 0xFF;
    }

    /**
     * The 802.1Q or 802.1ad tags of an Ethernet frame.
     *
     * @return the number of tags, 0 for none
     */
    public int vlanCount() {
        return record.getInt(at + FrameBatch.TAG_COUNT);
    }

    /**
     * A tag's protocol identifier: 0x8100 (802.1Q), 0x88A8 (802.1ad) or 0x9100.
     *
     * @param tag 0 for the outermost tag, up to {@code vlanCount() - 1}
     * @return the tag protocol identifier, or -1 for no such tag
     */
    public int vlanTpid(int tag) {
        return tag >= 0 && tag < vlanCount() ? u16(12 + 4 * tag) : -1;
    }

    /**
     * A tag's control information: priority (3 bits), drop eligible (1 bit)
     * and VLAN ID (12 bits, {@code vlanTci(tag) & 0xFFF}).
     *
     * @param tag 0 for the outermost tag, up to {@code vlanCount() - 1}
     * @return the tag control information, or -1 for no such tag
     */
    public int vlanTci(int tag) {
        return tag >= 0 && tag < vlanCount() ? u16(14 + 4 * tag) : -1;
    }

    /**
     * The Ethernet destination address, the 48 bits in the low bits of a long.
     *
     * @return the address, or -1 when the frame has no Ethernet header
     */
    public long macDestination() {
        return hasEthernet() ? mac(0) : -1;
    }

    /**
     * The Ethernet source address, the 48 bits in the low bits of a long.
     *
     * @return the address, or -1 when the frame has no Ethernet header
     */
    public long macSource() {
        return hasEthernet() ? mac(6) : -1;
    }

    /**
     * Offset of the network header in the frame (0 when there is no link layer).
     *
     * @return bytes from the frame's start
     */
    public int networkOffset() {
        return record.getInt(at + FrameBatch.NETWORK_OFFSET);
    }

    /**
     * What the network header announces as its packet's length (IPv4 total
     * length, IPv6 payload length plus 40, the ARP packet's length), cut to the
     * stored bytes; for other network types the bytes after the link header.
     *
     * @return the network length
     */
    public int networkLength() {
        return record.getInt(at + FrameBatch.NETWORK_LENGTH);
    }

    /**
     * Offset of the transport header: the network offset plus the network
     * header's length (IPv4 options and IPv6 extension headers included).
     *
     * @return bytes from the frame's start
     */
    public int transportOffset() {
        return record.getInt(at + FrameBatch.TRANSPORT_OFFSET);
    }

    /**
     * Length of the transport header decoded: TCP with options, 8 for UDP,
     * ICMP and ICMPv6; cut to what the network length leaves.
     *
     * @return the header length, 0 when {@link #protocol} is 0
     */
    public int transportLength() {
        return record.getInt(at + FrameBatch.TRANSPORT_LENGTH);
    }

    /**
     * Offset of the payload after the last decoded header; the typed object's
     * header array holds the bytes before it.
     *
     * @return bytes from the frame's start
     */
    public int payloadOffset() {
        return record.getInt(at + FrameBatch.PAYLOAD_OFFSET);
    }

    /**
     * Length of the payload, within the network length (link-layer fill is not
     * counted); the typed object's data array holds these bytes.
     *
     * @return the payload length
     */
    public int payloadLength() {
        return record.getInt(at + FrameBatch.PAYLOAD_LENGTH);
    }

    /**
     * The payload, as the batch's one payload buffer: its position and limit
     * are set to this frame's payload. The buffer is reused by the next call.
     *
     * @return the batch's payload buffer, positioned on this frame's payload
     */
    public ByteBuffer payload() {
        int start = frame + payloadOffset();
        payload.limit(start + payloadLength()).position(start);
        return payload;
    }

    /**
     * One stored byte of the frame.
     *
     * @param offset 0 to {@code storedLength() - 1}
     * @return the byte, 0 to 255
     * @throws IndexOutOfBoundsException for an offset outside the stored bytes
     */
    public int byteAt(int offset) {
        if (offset < 0 || offset >= storedLength()) {
            throw new IndexOutOfBoundsException("byte " + offset + " of a frame of " + storedLength());
        }
        return wire.get(frame + offset) & 0xFF;
    }

    /**
     * The IPv4 source address, its four bytes in network order in an int.
     *
     * @return the address, or 0 when the frame carries no IPv4 header
     */
    public int ipv4Source() {
        return network() == FrameBatch.NETWORK_IPV4 ? wire.getInt(frame + networkOffset() + 12) : 0;
    }

    /**
     * The IPv4 destination address, its four bytes in network order in an int.
     *
     * @return the address, or 0 when the frame carries no IPv4 header
     */
    public int ipv4Destination() {
        return network() == FrameBatch.NETWORK_IPV4 ? wire.getInt(frame + networkOffset() + 16) : 0;
    }

    /**
     * The first 8 bytes of the IPv6 source address, in network order.
     *
     * @return the high half, or 0 when the frame carries no IPv6 header
     */
    public long ipv6SourceHigh() {
        return ipv6(8);
    }

    /**
     * The last 8 bytes of the IPv6 source address, in network order.
     *
     * @return the low half, or 0 when the frame carries no IPv6 header
     */
    public long ipv6SourceLow() {
        return ipv6(16);
    }

    /**
     * The first 8 bytes of the IPv6 destination address, in network order.
     *
     * @return the high half, or 0 when the frame carries no IPv6 header
     */
    public long ipv6DestinationHigh() {
        return ipv6(24);
    }

    /**
     * The last 8 bytes of the IPv6 destination address, in network order.
     *
     * @return the low half, or 0 when the frame carries no IPv6 header
     */
    public long ipv6DestinationLow() {
        return ipv6(32);
    }

    /**
     * The TCP or UDP source port.
     *
     * @return 0 to 65535, or -1 without a TCP or UDP header
     */
    public int sourcePort() {
        return hasPorts() ? u16(transportOffset()) : -1;
    }

    /**
     * The TCP or UDP destination port.
     *
     * @return 0 to 65535, or -1 without a TCP or UDP header
     */
    public int destinationPort() {
        return hasPorts() ? u16(transportOffset() + 2) : -1;
    }

    /**
     * The TCP flag byte (CWR 0x80, ECE 0x40, URG, ACK, PSH, RST, SYN, FIN 0x01).
     *
     * @return the flags, or -1 without a TCP header
     */
    public int tcpFlags() {
        return protocol() == 6 ? wire.get(frame + transportOffset() + 13) & 0xFF : -1;
    }

    /**
     * The TCP sequence number.
     *
     * @return 0 to 2^32 - 1, or -1 without a TCP header
     */
    public long tcpSequence() {
        return protocol() == 6 ? wire.getInt(frame + transportOffset() + 4) & 0xFFFFFFFFL : -1;
    }

    /**
     * The TCP acknowledgement number.
     *
     * @return 0 to 2^32 - 1, or -1 without a TCP header
     */
    public long tcpAcknowledgement() {
        return protocol() == 6 ? wire.getInt(frame + transportOffset() + 8) & 0xFFFFFFFFL : -1;
    }

    /**
     * The TCP window.
     *
     * @return 0 to 65535, or -1 without a TCP header
     */
    public int tcpWindow() {
        return protocol() == 6 ? u16(transportOffset() + 14) : -1;
    }

    /**
     * The ICMP or ICMPv6 type.
     *
     * @return 0 to 255, or -1 without an ICMP or ICMPv6 header
     */
    public int icmpType() {
        return hasIcmp() ? wire.get(frame + transportOffset()) & 0xFF : -1;
    }

    /**
     * The ICMP or ICMPv6 code.
     *
     * @return 0 to 255, or -1 without an ICMP or ICMPv6 header
     */
    public int icmpCode() {
        return hasIcmp() ? wire.get(frame + transportOffset() + 1) & 0xFF : -1;
    }

    /**
     * The ARP or RARP operation.
     *
     * @return the operation, or -1 without an ARP header
     */
    public int arpOperation() {
        return network() == FrameBatch.NETWORK_ARP ? u16(networkOffset() + 6) : -1;
    }

    private boolean hasEthernet() {
        return link() == FrameBatch.LINK_ETHERNET && network() != FrameBatch.NETWORK_NONE;
    }

    private boolean hasPorts() {
        int p = protocol();
        return p == 6 || p == 17;
    }

    private boolean hasIcmp() {
        int p = protocol();
        return p == 1 || p == 58;
    }

    private long ipv6(int offset) {
        return network() == FrameBatch.NETWORK_IPV6 ? wire.getLong(frame + networkOffset() + offset) : 0;
    }

    private long mac(int offset) {
        return (wire.getShort(frame + offset) & 0xFFFFL) << 32 | (wire.getInt(frame + offset + 2) & 0xFFFFFFFFL);
    }

    private int u16(int offset) {
        return wire.getShort(frame + offset) & 0xFFFF;
    }
}
