package pakto.packet;

/** A UDP datagram (RFC 768). */
public class UDPPacket extends IPPacket {
    /** Source port, 0 to 65535. */
    public int src_port;
    /** Destination port, 0 to 65535. */
    public int dst_port;
    /** The UDP length field: header and data, 0 to 65535. */
    public int udp_length;

    /** An empty datagram, to be filled before it is sent. */
    public UDPPacket() {}

    /**
     * Sets the UDP header; the library calls it for each UDP datagram.
     *
     * @param src_port source port
     * @param dst_port destination port
     * @param length the UDP length field
     */
    public void setValue(int src_port, int dst_port, int length) {
        this.src_port = src_port;
        this.dst_port = dst_port;
        this.udp_length = length;
    }

    @Override
    public String summary() {
        return ipPrefix() + " " + endpoints(src_port, dst_port) + ": UDP, length " + Format.length(data);
    }
}
