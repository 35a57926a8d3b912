package pakto.packet;

/** A UDP datagram (RFC 768). */
public class UDPPacket extends IPPacket {
    public int src_port;
    public int dst_port;
    /** The UDP length field: header and data, 0 to 65535. */
    public int udp_length;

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
