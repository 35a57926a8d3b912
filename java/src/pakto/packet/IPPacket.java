package pakto.packet;

import java.net.InetAddress;
import java.net.UnknownHostException;
import java.util.ArrayList;
import java.util.List;

/** An IPv4 (RFC 791) or IPv6 (RFC 2460) packet. */
public class IPPacket extends Packet {
    public static final short IPPROTO_ICMP = 1;
    public static final short IPPROTO_TCP = 6;
    public static final short IPPROTO_UDP = 17;

    /** 4 or 6. */
    public byte version;
    /** IPv4: the three precedence bits; IPv6: the traffic class. */
    public byte priority;
    /** IPv4 type-of-service bits: delay, throughput, reliability, and the two reserved bits. */
    public boolean d_flag;
    public boolean t_flag;
    public boolean r_flag;
    public byte rsv_tos;
    /** IPv4 fragment flags and offset (in units of 8 bytes, as on the wire). */
    public boolean rsv_frag;
    public boolean dont_frag;
    public boolean more_frag;
    public short offset;
    /** IPv4: the total length; IPv6: the payload length (0 to 65535). */
    public int length;
    /** IPv4 identification (0 to 65535). */
    public int ident;
    /** IPv4 time to live or IPv6 hop limit. */
    public short hop_limit;
    /** IPv4 protocol or IPv6 next-header field of the fixed header. */
    public short protocol;
    public byte[] src_ip;
    public byte[] dst_ip;
    /** IPv4 option bytes; null without options. */
    public byte[] option;
    /** IPv6 flow label (20 bits). */
    public int flow_label;
    /** IPv6 extension headers in header order; null when there are none. */
    public List<IPv6Option> options;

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

    public void setOption(byte[] option) {
        this.option = option;
    }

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

    public void addOptionHeader(IPv6Option header) {
        if (options == null) options = new ArrayList<>();
        options.add(header);
    }

    public byte[] getSourceAddress() {
        return src_ip;
    }

    public byte[] getDestinationAddress() {
        return dst_ip;
    }

    /** The source address as an InetAddress (no name lookup); null when unset. */
    public InetAddress getSource() {
        return inet(src_ip);
    }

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

    /** The protocol after the IPv6 extension headers, or the IPv4 protocol. */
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
