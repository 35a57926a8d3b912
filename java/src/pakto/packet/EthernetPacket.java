package pakto.packet;

/** An Ethernet II header. */
public class EthernetPacket extends DatalinkPacket {
    public static final short ETHERTYPE_IP = 0x0800;
    public static final short ETHERTYPE_ARP = 0x0806;
    public static final short ETHERTYPE_REVARP = (short) 0x8035;
    public static final short ETHERTYPE_IPV6 = (short) 0x86DD;

    public byte[] dst_mac;
    public byte[] src_mac;
    /** The EtherType (or 802.3 length); above 0x7FFF it reads negative. */
    public short frametype;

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
