package pakto.packet;

/** An ICMP message (RFC 792; address masks RFC 950). */
public class ICMPPacket extends IPPacket {
    public static final byte ICMP_ECHOREPLY = 0;
    public static final byte ICMP_UNREACH = 3;
    public static final byte ICMP_SOURCEQUENCH = 4;
    public static final byte ICMP_REDIRECT = 5;
    public static final byte ICMP_ECHO = 8;
    public static final byte ICMP_TIMXCEED = 11;
    public static final byte ICMP_PARAMPROB = 12;
    public static final byte ICMP_TSTAMP = 13;
    public static final byte ICMP_TSTAMPREPLY = 14;
    public static final byte ICMP_MASKREQ = 17;
    public static final byte ICMP_MASKREPLY = 18;

    public byte type;
    public byte code;
    public short checksum;
    /** The header's second word (bytes 4 to 7) as two 16-bit halves, whatever the type uses it for. */
    public short rest_hi;
    public short rest_lo;
    /** Echo, timestamp and address-mask identifier and sequence number. */
    public short id;
    public short seq;
    /** Destination unreachable: next-hop MTU (RFC 1191); redirect: the last two gateway bytes. */
    public short mtu;
    public int subnetmask;
    public int orig_timestamp;
    public int recv_timestamp;
    public int trans_timestamp;
    public byte[] redirect_ip;
    /** The IPv4 header that an error message quotes; null when none was decoded. */
    public IPPacket ippacket;
    /** Router advertisement values (not decoded from captures). */
    public byte num_addr;
    public byte addr_entry_size;
    public short alive_time;
    public String[] router_ip;
    public int[] preference;

    public void setValue(byte type, byte code, short checksum, short rest_hi, short rest_lo) {
        this.type = type;
        this.code = code;
        this.checksum = checksum;
        this.rest_hi = rest_hi;
        this.rest_lo = rest_lo;
    }

    public void setID(short id, short seq) {
        this.id = id;
        this.seq = seq;
    }

    public void setTimestampValue(int orig, int recv, int trans) {
        this.orig_timestamp = orig;
        this.recv_timestamp = recv;
        this.trans_timestamp = trans;
    }

    public void setRedirectIP(byte[] address) {
        this.redirect_ip = address;
    }

    public byte[] getRedirectIP() {
        return redirect_ip;
    }

    public void setRouterAdValue(byte num_addr, byte addr_entry_size, short alive_time, String[] router_ip,
            int[] preference) {
        this.num_addr = num_addr;
        this.addr_entry_size = addr_entry_size;
        this.alive_time = alive_time;
        this.router_ip = router_ip;
        this.preference = preference;
    }

    private String message() {
        switch (type) {
            case ICMP_ECHOREPLY: return "echo reply, id " + (id & 0xFFFF) + ", seq " + (seq & 0xFFFF);
            case ICMP_ECHO: return "echo request, id " + (id & 0xFFFF) + ", seq " + (seq & 0xFFFF);
            case ICMP_UNREACH: return "unreachable code " + (code & 0xFF) + (mtu != 0 ? ", mtu " + (mtu & 0xFFFF) : "");
            case ICMP_SOURCEQUENCH: return "source quench";
            case ICMP_REDIRECT: return "redirect code " + (code & 0xFF) + " to " + Format.ip(redirect_ip);
            case ICMP_TIMXCEED: return "time exceeded code " + (code & 0xFF);
            case ICMP_PARAMPROB: return "parameter problem code " + (code & 0xFF);
            case ICMP_TSTAMP:
            case ICMP_TSTAMPREPLY:
                return (type == ICMP_TSTAMP ? "time stamp query" : "time stamp reply") + " id " + (id & 0xFFFF)
                        + " seq " + (seq & 0xFFFF) + ", org " + Integer.toUnsignedString(orig_timestamp)
                        + ", recv " + Integer.toUnsignedString(recv_timestamp)
                        + ", xmit " + Integer.toUnsignedString(trans_timestamp);
            case ICMP_MASKREQ: return "address mask request";
            case ICMP_MASKREPLY: return String.format("address mask is 0x%08x", subnetmask);
            default: return "type " + (type & 0xFF) + " code " + (code & 0xFF);
        }
    }

    @Override
    public String summary() {
        StringBuilder s = new StringBuilder(ipPrefix()).append(' ').append(endpoints(-1, -1)).append(": ICMP ")
                .append(message());
        if (ippacket != null) {
            s.append(" (quoting IP ").append(ippacket.endpoints(-1, -1)).append(" proto ").append(ippacket.protocol)
                    .append(')');
        }
        return s.append(", length ").append(8 + Format.length(data)).toString();
    }
}
