package pakto.packet;

/** One IPv6 extension header (RFC 2460; authentication header RFC 4302). */
public class IPv6Option {
    /** Type of the hop-by-hop options header. */
    public static final byte HOP_BY_HOP_OPTION = 0;
    /** Type of the routing header. */
    public static final byte ROUTING_OPTION = 43;
    /** Type of the fragment header. */
    public static final byte FRAGMENT_OPTION = 44;
    /** Type of the authentication header. */
    public static final byte AH_OPTION = 51;
    /** Type of the destination options header. */
    public static final byte DESTINATION_OPTION = 60;

    /** Which extension header this is (its value in the previous next-header field). */
    public byte type;
    /** The header's next-header field. */
    public byte next_header;
    /** The header's length byte as on the wire. */
    public byte hlen;
    /** Hop-by-hop and destination options: the option bytes; authentication header: the ICV. */
    public byte[] value;
    /** Routing header: the routing type. */
    public byte routing_type;
    /** Routing header: segments left. */
    public byte segment_left;
    /** Routing header: the addresses, 16 bytes each. */
    public byte[][] addrs;
    /** Fragment header: the offset in bytes. */
    public short offset;
    /** Fragment header: the more-fragments flag. */
    public boolean m_flag;
    /** Fragment header: the identification. */
    public int identification;
    /** Authentication header: the security parameters index. */
    public int spi;
    /** Authentication header: the sequence number. */
    public int sequence;

    /** An empty extension header. */
    public IPv6Option() {}

    /**
     * Sets the fields every extension header has; the library calls it first
     * for each extension header.
     *
     * @param type which header this is
     * @param next_header the next-header field
     * @param hlen the length byte
     */
    public void setValue(byte type, byte next_header, byte hlen) {
        this.type = type;
        this.next_header = next_header;
        this.hlen = hlen;
    }

    /**
     * Sets {@link #value}.
     *
     * @param value the option bytes, or the authentication data
     */
    public void setOptionData(byte[] value) {
        this.value = value;
    }

    /**
     * Sets the routing header's fields.
     *
     * @param routing_type the routing type
     * @param segment_left segments left
     * @param addrs the addresses, 16 bytes each
     */
    public void setRoutingOption(byte routing_type, byte segment_left, byte[][] addrs) {
        this.routing_type = routing_type;
        this.segment_left = segment_left;
        this.addrs = addrs;
    }

    /**
     * Sets the fragment header's fields.
     *
     * @param offset the offset in bytes
     * @param m_flag the more-fragments flag
     * @param identification the identification
     */
    public void setFragmentOption(short offset, boolean m_flag, int identification) {
        this.offset = offset;
        this.m_flag = m_flag;
        this.identification = identification;
    }

    /**
     * Sets the authentication header's fields.
     *
     * @param spi the security parameters index
     * @param sequence the sequence number
     */
    public void setAHOption(int spi, int sequence) {
        this.spi = spi;
        this.sequence = sequence;
    }

    /**
     * A short tcpdump-like text of the header.
     *
     * @return the text
     */
    @Override
    public String toString() {
        switch (type) {
            case HOP_BY_HOP_OPTION: return "hop-by-hop " + Format.length(value);
            case DESTINATION_OPTION: return "dest-opts " + Format.length(value);
            case ROUTING_OPTION:
                return "routing type " + (routing_type & 0xFF) + " segleft " + (segment_left & 0xFF)
                        + " addrs " + (addrs == null ? 0 : addrs.length);
            case FRAGMENT_OPTION:
                return "frag id 0x" + Integer.toHexString(identification) + " offset " + (offset & 0xFFFF) + (m_flag ? "+" : "");
            case AH_OPTION: return "AH spi 0x" + Integer.toHexString(spi) + " seq " + Integer.toUnsignedString(sequence);
            default: return "ext-" + (type & 0xFF);
        }
    }
}
