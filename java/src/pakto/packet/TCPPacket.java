package pakto.packet;

/** A TCP segment (RFC 793). */
public class TCPPacket extends IPPacket {
    /** Source port, 0 to 65535. */
    public int src_port;
    /** Destination port, 0 to 65535. */
    public int dst_port;
    /** Sequence number, 0 to 4294967295. */
    public long sequence;
    /** Acknowledgement number, 0 to 4294967295. */
    public long ack_num;
    /** The URG flag. */
    public boolean urg;
    /** The ACK flag. */
    public boolean ack;
    /** The PSH flag. */
    public boolean psh;
    /** The RST flag. */
    public boolean rst;
    /** The SYN flag. */
    public boolean syn;
    /** The FIN flag. */
    public boolean fin;
    /** Flag bit 0x80 (CWR). */
    public boolean rsv1;
    /** Flag bit 0x40 (ECE). */
    public boolean rsv2;
    /** The window, 0 to 65535. */
    public int window;
    /** The urgent pointer; read it as unsigned. */
    public short urgent_pointer;
    /** TCP option bytes; null without options. */
    public byte[] tcp_option;

    /** An empty segment, to be filled before it is sent. */
    public TCPPacket() {}

    /**
     * Sets the TCP header; the library calls it for each TCP segment.
     *
     * @param src_port source port
     * @param dst_port destination port
     * @param sequence sequence number
     * @param ack_num acknowledgement number
     * @param urg the URG flag
     * @param ack the ACK flag
     * @param psh the PSH flag
     * @param rst the RST flag
     * @param syn the SYN flag
     * @param fin the FIN flag
     * @param rsv1 flag bit 0x80
     * @param rsv2 flag bit 0x40
     * @param window the window
     * @param urgent_pointer the urgent pointer
     */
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

    /**
     * Receives the TCP options into {@link #tcp_option}; the IPv4 options of
     * the same packet go to {@link IPPacket#option}.
     *
     * @param option the TCP option bytes
     */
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
