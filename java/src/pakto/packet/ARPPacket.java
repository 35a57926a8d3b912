package pakto.packet;

/** An ARP (RFC 826) or RARP (RFC 903) packet. */
public class ARPPacket extends Packet {
    /** Hardware type of Ethernet. */
    public static final short HARDTYPE_ETHER = 1;
    /** Protocol type of IPv4. */
    public static final short PROTOTYPE_IP = 0x0800;
    /** Operation: ARP request. */
    public static final short ARP_REQUEST = 1;
    /** Operation: ARP reply. */
    public static final short ARP_REPLY = 2;
    /** Operation: RARP request. */
    public static final short RARP_REQUEST = 3;
    /** Operation: RARP reply. */
    public static final short RARP_REPLY = 4;

    /** Hardware type. */
    public short hardtype;
    /** Protocol type. */
    public short prototype;
    /** Hardware address length. */
    public short hlen;
    /** Protocol address length. */
    public short plen;
    /** Operation: one of the ARP_ and RARP_ constants. */
    public short operation;
    /** Sender hardware address. */
    public byte[] sender_hardaddr;
    /** Sender protocol address. */
    public byte[] sender_protoaddr;
    /** Target hardware address. */
    public byte[] target_hardaddr;
    /** Target protocol address. */
    public byte[] target_protoaddr;

    /** An empty packet, to be filled before it is sent. */
    public ARPPacket() {}

    /**
     * Sets every field; the library calls it for each ARP or RARP packet.
     *
     * @param hardtype hardware type
     * @param prototype protocol type
     * @param hlen hardware address length
     * @param plen protocol address length
     * @param operation the operation
     * @param sender_hardaddr sender hardware address
     * @param sender_protoaddr sender protocol address
     * @param target_hardaddr target hardware address
     * @param target_protoaddr target protocol address
     */
    public void setValue(short hardtype, short prototype, short hlen, short plen, short operation,
            byte[] sender_hardaddr, byte[] sender_protoaddr, byte[] target_hardaddr, byte[] target_protoaddr) {
        this.hardtype = hardtype;
        this.prototype = prototype;
        this.hlen = hlen;
        this.plen = plen;
        this.operation = operation;
        this.sender_hardaddr = sender_hardaddr;
        this.sender_protoaddr = sender_protoaddr;
        this.target_hardaddr = target_hardaddr;
        this.target_protoaddr = target_protoaddr;
    }

    @Override
    public String summary() {
        String spa = protocolAddress(sender_protoaddr), tpa = protocolAddress(target_protoaddr);
        String sha = Format.mac(sender_hardaddr), tha = Format.mac(target_hardaddr);
        int length = 8 + 2 * hlen + 2 * plen;
        switch (operation) {
            case ARP_REQUEST: return "ARP, Request who-has " + tpa + " tell " + spa + ", length " + length;
            case ARP_REPLY: return "ARP, Reply " + spa + " is-at " + sha + ", length " + length;
            case RARP_REQUEST: return "RARP, Request who-is " + tha + " tell " + sha + ", length " + length;
            case RARP_REPLY: return "RARP, Reply " + tha + " at " + tpa + ", length " + length;
            default: return "ARP, opcode " + (operation & 0xFFFF) + ", length " + length;
        }
    }

    private String protocolAddress(byte[] address) {
        return prototype == PROTOTYPE_IP && address != null && address.length == 4 ? Format.ip(address) : Format.mac(address);
    }
}
