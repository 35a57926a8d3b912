package pakto.packet;

/** One IPv6 extension header (RFC 2460; authentication header RFC 4302). */
public class IPv6Option {
    public static final byte HOP_BY_HOP_OPTION = 0;
    public static final byte ROUTING_OPTION = 43;
    public static final byte FRAGMENT_OPTION = 44;
    public static final byte AH_OPTION = 51;
    public static final byte DESTINATION_OPTION = 60;

    /** Which extension header this is (its value in the previous next-header field). */
    public byte type;
    public byte next_header;
    /** The header's length byte as on the wire. */
    public byte hlen;
    /** Hop-by-hop and destination options: the option bytes; authentication header: the ICV. */
    public byte[] value;
    /** Routing header. */
    public byte routing_type;
    public byte segment_left;
    public byte[][] addrs;
    /** Fragment header: offset in bytes, more-fragments flag, identification. */
    public short offset;
    public boolean m_flag;
    public int identification;
    /** Authentication header. */
    public int spi;
    public int sequence;

    public void setValue(byte type, byte next_header, byte hlen) {
        this.type = type;
        this.next_header = next_header;
        this.hlen = hlen;
    }

    public void setOptionData(byte[] value) {
        this.value = value;
    }

    public void setRoutingOption(byte routing_type, byte segment_left, byte[][] addrs) {
        this.routing_type = routing_type;
        this.segment_left = segment_left;
        this.addrs = addrs;
    }

    public void setFragmentOption(short offset, boolean m_flag, int identification) {
        this.offset = offset;
        this.m_flag = m_flag;
        this.identification = identification;
    }

    public void setAHOption(int spi, int sequence) {
        this.spi = spi;
        this.sequence = sequence;
    }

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
