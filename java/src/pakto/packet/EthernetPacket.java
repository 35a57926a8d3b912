package pakto.packet;

/** An Ethernet II header. */
public class EthernetPacket extends DatalinkPacket {
    /** EtherType of IPv4. */
    public static final short ETHERTYPE_IP = 0x0800;
    /** EtherType of ARP. */
    public static final short ETHERTYPE_ARP = 0x0806;
    /** EtherType of RARP. */
    public static final short ETHERTYPE_REVARP = (short) 0x8035;
    /** EtherType of IPv6. */
    public static final short ETHERTYPE_IPV6 = (short) 0x86DD;

    /** Destination address, 6 bytes. */
    public byte[] dst_mac;
    /** Source address, 6 bytes. */
    public byte[] src_mac;
    /** The EtherType (or 802.3 length); above 0x7FFF it reads negative. */
    public short frametype;

    /** An empty header, to be filled before it is sent. */
    public EthernetPacket() {}

    /**
     * Sets the header; the library calls it for each Ethernet frame.
     *
     * @param dst destination address, 6 bytes
     * @param src source address, 6 bytes
     * @param frametype the EtherType
     */
    public void setValue(byte[] dst, byte[] src, short frametype) {
        this.dst_mac = dst;
        this.src_mac = src;
        this.frametype = frametype;
    }

    @Override
    public String summary() {
        return Format.mac(src_mac) + " > " + Format.mac(dst_mac) + String.format(", ethertype 0x%04x", frametype & 0xFFFF);
    }
}
