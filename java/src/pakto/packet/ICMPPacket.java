package pakto.packet;

/** An ICMP message (RFC 792; address masks RFC 950). */
public class ICMPPacket extends IPPacket {
    /** Type of the echo reply. */
    public static final byte ICMP_ECHOREPLY = 0;
    /** Type of the destination unreachable. */
    public static final byte ICMP_UNREACH = 3;
    /** Type of the source quench. */
    public static final byte ICMP_SOURCEQUENCH = 4;
    /** Type of the redirect. */
    public static final byte ICMP_REDIRECT = 5;
    /** Type of the echo request. */
    public static final byte ICMP_ECHO = 8;
    /** Type of the time exceeded. */
    public static final byte ICMP_TIMXCEED = 11;
    /** Type of the parameter problem. */
    public static final byte ICMP_PARAMPROB = 12;
    /** Type of the timestamp request. */
    public static final byte ICMP_TSTAMP = 13;
    /** Type of the timestamp reply. */
    public static final byte ICMP_TSTAMPREPLY = 14;
    /** Type of the address mask request. */
    public static final byte ICMP_MASKREQ = 17;
    /** Type of the address mask reply. */
    public static final byte ICMP_MASKREPLY = 18;

    /** The message type. */
    public byte type;
    /** The message code. */
    public byte code;
    /** The checksum as on the wire. */
    public short checksum;
    /** The header's second word (bytes 4 to 7): its upper 16 bits, whatever the type uses them for. */
    public short rest_hi;
    /** The header's second word (bytes 4 to 7): its lower 16 bits. */
    public short rest_lo;
    /** Echo, timestamp and address-mask identifier. */
    public short id;
    /** Echo, timestamp and address-mask sequence number. */
    public short seq;
    /** Destination unreachable: next-hop MTU (RFC 1191); redirect: the last two gateway bytes. */
    public short mtu;
    /** Address mask reply: the mask. */
    public int subnetmask;
    /** Timestamp messages: originate timestamp, milliseconds since midnight UTC. */
    public int orig_timestamp;
    /** Timestamp messages: receive timestamp. */
    public int recv_timestamp;
    /** Timestamp messages: transmit timestamp. */
    public int trans_timestamp;
    /** Redirect: the gateway address, 4 bytes. */
    public byte[] redirect_ip;
    /** The IPv4 header that an error message quotes; null when none was decoded. */
    public IPPacket ippacket;
    /** Router advertisement: number of addresses (not decoded from captures). */
    public byte num_addr;
    /** Router advertisement: address entry size (not decoded from captures). */
    public byte addr_entry_size;
    /** Router advertisement: lifetime in seconds (not decoded from captures). */
    public short alive_time;
    /** Router advertisement: router addresses (not decoded from captures). */
    public String[] router_ip;
    /** Router advertisement: preference levels (not decoded from captures). */
    public int[] preference;

    /** An empty message, to be filled before it is sent. */
    public ICMPPacket() {}

    /**
     * Sets the first header words; the library calls it for each ICMP message.
     *
     * @param type the message type
     * @param code the message code
     * @param checksum the checksum
     * @param rest_hi upper half of the second word
     * @param rest_lo lower half of the second word
     */
    public void setValue(byte type, byte code, short checksum, short rest_hi, short rest_lo) {
        this.type = type;
        this.code = code;
        this.checksum = checksum;
        this.rest_hi = rest_hi;
        this.rest_lo = rest_lo;
    }

    /**
     * Sets {@link #id} and {@link #seq}.
     *
     * @param id the identifier
     * @param seq the sequence number
     */
    public void setID(short id, short seq) {
        this.id = id;
        this.seq = seq;
    }

    /**
     * Sets the three timestamps.
     *
     * @param orig originate timestamp
     * @param recv receive timestamp
     * @param trans transmit timestamp
     */
    public void setTimestampValue(int orig, int recv, int trans) {
        this.orig_timestamp = orig;
        this.recv_timestamp = recv;
        this.trans_timestamp = trans;
    }

    /**
     * Sets {@link #redirect_ip}.
     *
     * @param address the gateway address, 4 bytes
     */
    public void setRedirectIP(byte[] address) {
        this.redirect_ip = address;
    }

    /**
     * The gateway of a redirect; the library reads it when it sends the message.
     *
     * @return {@link #redirect_ip}
     */
    public byte[] getRedirectIP() {
        return redirect_ip;
    }

    /**
     * Sets the router advertisement values; the library never calls it.
     *
     * @param num_addr number of addresses
     * @param addr_entry_size address entry size
     * @param alive_time lifetime in seconds
     * @param router_ip router addresses
     * @param preference preference levels
     */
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
