package pakto.packet;

import java.net.InetAddress;
import java.net.UnknownHostException;
import java.util.ArrayList;
import java.util.List;

/** An IPv4 (RFC 791) or IPv6 (RFC 2460) packet. */
public class IPPacket extends Packet {
    /** Protocol number of ICMP. */
    public static final short IPPROTO_ICMP = 1;
    /** Protocol number of TCP. */
    public static final short IPPROTO_TCP = 6;
    /** Protocol number of UDP. */
    public static final short IPPROTO_UDP = 17;

    /** IP version: 4 or 6. */
    public byte version;
    /** IPv4: the three precedence bits; IPv6: the traffic class. */
    public byte priority;
    /** IPv4 type of service: the low-delay bit. */
    public boolean d_flag;
    /** IPv4 type of service: the high-throughput bit. */
    public boolean t_flag;
    /** IPv4 type of service: the high-reliability bit. */
    public boolean r_flag;
    /** IPv4 type of service: the two reserved low bits. */
    public byte rsv_tos;
    /** IPv4: the reserved fragment flag. */
    public boolean rsv_frag;
    /** IPv4: the don't-fragment flag. */
    public boolean dont_frag;
    /** IPv4: the more-fragments flag. */
    public boolean more_frag;
    /** IPv4 fragment offset, in units of 8 bytes as on the wire. */
    public short offset;
    /** IPv4: the total length; IPv6: the payload length (0 to 65535). */
    public int length;
    /** IPv4 identification (0 to 65535). */
    public int ident;
    /** IPv4 time to live or IPv6 hop limit. */
    public short hop_limit;
    /** IPv4 protocol or IPv6 next-header field of the fixed header. */
    public short protocol;
    /** Source address: 4 bytes for IPv4, 16 for IPv6. */
    public byte[] src_ip;
    /** Destination address: 4 bytes for IPv4, 16 for IPv6. */
    public byte[] dst_ip;
    /** IPv4 option bytes; null without options. */
    public byte[] option;
    /** IPv6 flow label (20 bits). */
    public int flow_label;
    /** IPv6 extension headers in header order; null when there are none. */
    public List<IPv6Option> options;

    /** An empty packet, to be filled before it is sent. */
    public IPPacket() {}

    /**
     * Sets the IPv4 header; the library calls it for each IPv4 packet.
     *
     * @param version the version field
     * @param priority the precedence bits
     * @param d_flag the low-delay bit
     * @param t_flag the high-throughput bit
     * @param r_flag the high-reliability bit
     * @param rsv_tos the reserved type-of-service bits
     * @param rsv_frag the reserved fragment flag
     * @param dont_frag the don't-fragment flag
     * @param more_frag the more-fragments flag
     * @param offset the fragment offset, in units of 8 bytes
     * @param length the total length, read as unsigned
     * @param ident the identification, read as unsigned
     * @param hop_limit the time to live
     * @param protocol the protocol
     * @param src source address, 4 bytes
     * @param dst destination address, 4 bytes
     */
    public void setIPv4Value(byte version, byte priority, boolean d_flag, boolean t_flag, boolean r_flag,
            byte rsv_tos, boolean rsv_frag, boolean dont_frag, boolean more_frag, short offset,
            short length, short ident, short hop_limit, short protocol, byte[] src, byte[] dst) {
        this.version = version;
        this.priority = priority;
        this.d_flag = d_flag;
        this.t_flag = t_flag;
        this.r_flag = r_flag;
        this.rsv_tos = rsv_tos;
        this.rsv_frag = rsv_frag;
        this.dont_frag = dont_frag;
        this.more_frag = more_frag;
        this.offset = offset;
        this.length = length & 0xFFFF;
        this.ident = ident & 0xFFFF;
        this.hop_limit = hop_limit;
        this.protocol = protocol;
        this.src_ip = src;
        this.dst_ip = dst;
    }

    /**
     * Sets {@link #option}.
     *
     * @param option the IPv4 option bytes
     */
    public void setOption(byte[] option) {
        this.option = option;
    }

    /**
     * Sets the fixed IPv6 header; the library calls it for each IPv6 packet.
     *
     * @param version the version field
     * @param traffic_class the traffic class
     * @param flow_label the flow label
     * @param payload_length the payload length, read as unsigned
     * @param next_header the next-header field
     * @param hop_limit the hop limit
     * @param src source address, 16 bytes
     * @param dst destination address, 16 bytes
     */
    public void setIPv6Value(byte version, byte traffic_class, int flow_label, short payload_length,
            byte next_header, short hop_limit, byte[] src, byte[] dst) {
        this.version = version;
        this.priority = traffic_class;
        this.flow_label = flow_label;
        this.length = payload_length & 0xFFFF;
        this.protocol = (short) (next_header & 0xFF);
        this.hop_limit = hop_limit;
        this.src_ip = src;
        this.dst_ip = dst;
    }

    /**
     * Appends one IPv6 extension header to {@link #options}; the library calls
     * it in header order.
     *
     * @param header the extension header
     */
    public void addOptionHeader(IPv6Option header) {
        if (options == null) options = new ArrayList<>();
        options.add(header);
    }

    /**
     * The source address; the library reads it when it sends the packet.
     *
     * @return {@link #src_ip}
     */
    public byte[] getSourceAddress() {
        return src_ip;
    }

    /**
     * The destination address; the library reads it when it sends the packet.
     *
     * @return {@link #dst_ip}
     */
    public byte[] getDestinationAddress() {
        return dst_ip;
    }

    /**
     * The source address as an InetAddress, without a name lookup.
     *
     * @return the address; null when unset or of another length than 4 or 16
     */
    public InetAddress getSource() {
        return inet(src_ip);
    }

    /**
     * The destination address as an InetAddress, without a name lookup.
     *
     * @return the address; null when unset or of another length than 4 or 16
     */
    public InetAddress getDestination() {
        return inet(dst_ip);
    }

    private static InetAddress inet(byte[] address) {
        if (address == null) return null;
        try {
            return InetAddress.getByAddress(address);
        } catch (UnknownHostException e) {
            return null;
        }
    }

    /**
     * The protocol of the payload: after the IPv6 extension headers, or the
     * IPv4 protocol.
     *
     * @return the protocol number, 0 to 255
     */
    public int upperProtocol() {
        if (options == null || options.isEmpty()) return protocol & 0xFF;
        return options.get(options.size() - 1).next_header & 0xFF;
    }

    /** "IP" or "IP6", with the IPv6 extension headers in brackets. */
    String ipPrefix() {
        if (version != 6) return "IP";
        if (options == null) return "IP6";
        StringBuilder s = new StringBuilder("IP6 [");
        for (int i = 0; i < options.size(); i++) {
            if (i > 0) s.append(", ");
            s.append(options.get(i));
        }
        return s.append(']').toString();
    }

    /** Source and destination, each followed by ".port" when a port is given (port < 0: none). */
    String endpoints(int srcPort, int dstPort) {
        String src = Format.ip(src_ip), dst = Format.ip(dst_ip);
        if (srcPort >= 0) {
            src += "." + srcPort;
            dst += "." + dstPort;
        }
        return src + " > " + dst;
    }

    @Override
    public String summary() {
        StringBuilder s = new StringBuilder(ipPrefix()).append(' ').append(endpoints(-1, -1)).append(": ");
        if (version != 6 && (offset != 0 || more_frag)) {
            s.append(String.format("ip-proto-%d frag offset %d%s, ", upperProtocol(), (offset & 0x1FFF) * 8, more_frag ? "+" : ""));
        } else {
            s.append("ip-proto-").append(upperProtocol()).append(", ");
        }
        return s.append("length ").append(Format.length(data)).toString();
    }
}
