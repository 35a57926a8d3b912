package pakto.packet;

/** A TCP segment (RFC 793). */
public class TCPPacket extends IPPacket {
    public int src_port;
    public int dst_port;
    /** Sequence and acknowledgement numbers, 0 to 4294967295. */
    public long sequence;
    public long ack_num;
    public boolean urg;
    public boolean ack;
    public boolean psh;
    public boolean rst;
    public boolean syn;
    public boolean fin;
    /** Flag bits 0x80 (CWR) and 0x40 (ECE). */
    public boolean rsv1;
    public boolean rsv2;
    public int window;
    public short urgent_pointer;
    /** TCP option bytes; null without options. */
    public byte[] tcp_option;

    public void setValue(int src_port, int dst_port, long sequence, long ack_num, boolean urg, boolean ack,
            boolean psh, boolean rst, boolean syn, boolean fin, boolean rsv1, boolean rsv2, int window,
            short urgent_pointer) {
        this.src_port = src_port;
        this.dst_port = dst_port;
        this.sequence = sequence;
        this.ack_num = ack_num;
        this.urg = urg;
        this.ack = ack;
        this.psh = psh;
        this.rst = rst;
        this.syn = syn;
        this.fin = fin;
        this.rsv1 = rsv1;
        this.rsv2 = rsv2;
        this.window = window;
        this.urgent_pointer = urgent_pointer;
    }

    /** Receives the TCP options; the IPv4 options reach {@link IPPacket#setOption} directly. */
    @Override
    public void setOption(byte[] option) {
        this.tcp_option = option;
    }

    @Override
    public String summary() {
        StringBuilder flags = new StringBuilder();
        if (fin) flags.append('F');
        if (syn) flags.append('S');
        if (rst) flags.append('R');
        if (psh) flags.append('P');
        if (urg) flags.append('U');
        if (rsv2) flags.append('E');
        if (rsv1) flags.append('W');
        if (ack) flags.append('.');
        StringBuilder s = new StringBuilder(ipPrefix()).append(' ').append(endpoints(src_port, dst_port))
                .append(": Flags [").append(flags).append("], seq ").append(sequence);
        if (ack) s.append(", ack ").append(ack_num);
        s.append(", win ").append(window);
        if (urg) s.append(", urg ").append(urgent_pointer & 0xFFFF);
        if (tcp_option != null) s.append(", options ").append(tcp_option.length);
        return s.append(", length ").append(Format.length(data)).toString();
    }
}
