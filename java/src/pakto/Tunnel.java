package pakto;

import java.net.InetAddress;
import pakto.packet.Format;

/**
 * One layer that a flow's first frame came through on its way to the IP
 * header whose addresses and ports key the flow: an IP tunnel (IP in IP,
 * GRE, ERSPAN, VXLAN, Geneve, GTP-U) with its outer endpoints, or an MPLS label
 * stack or PPPoE session, which have none. See {@link FlowRecord#tunnels}.
 */
public final class Tunnel {
    private final int kind;
    private final int version;
    private final long id;
    private final byte[] source;
    private final byte[] destination;

    Tunnel(int kind, int version, long id, byte[] source, byte[] destination) {
        this.kind = kind;
        this.version = version;
        this.id = id;
        this.source = source;
        this.destination = destination;
    }

    /**
     * The kind of layer: "ipip" (IPv4 in IP), "ipv6" (IPv6 in IP), "gre",
     * "erspan1", "erspan2", "erspan3", "vxlan", "geneve", "gtp" (GTP-U),
     * "mpls" or "pppoe".
     *
     * @return the kind's name
     */
    public String kind() {
        switch (kind) {
            case 1: return "ipip";
            case 2: return "ipv6";
            case 3: return "gre";
            case 4: return "erspan1";
            case 5: return "erspan2";
            case 6: return "erspan3";
            case 7: return "vxlan";
            case 8: return "geneve";
            case 9: return "mpls";
            case 10: return "pppoe";
            case 11: return "gtp";
            default: return "unknown";
        }
    }

    /**
     * The layer's identifier: the VNI of VXLAN and Geneve, the GRE key, the
     * ERSPAN session, the bottom MPLS label, the PPPoE session, the GTP TEID.
     *
     * @return the identifier, -1 when the layer carries none
     */
    public long id() {
        return id;
    }

    /**
     * The outer IP version.
     *
     * @return 4 or 6, 0 for MPLS and PPPoE
     */
    public int ipVersion() {
        return version;
    }

    /**
     * The outer source address (of the flow's first frame).
     *
     * @return the address, null for MPLS and PPPoE
     */
    public InetAddress source() {
        return version == 0 ? null : TcpStream.address(source.clone());
    }

    /**
     * The outer destination address.
     *
     * @return the address, null for MPLS and PPPoE
     */
    public InetAddress destination() {
        return version == 0 ? null : TcpStream.address(destination.clone());
    }

    /**
     * The outer source address as text (IPv6 compressed, as tshark writes it).
     *
     * @return the text, "" for MPLS and PPPoE
     */
    public String sourceText() {
        return version == 0 ? "" : Format.ip(source);
    }

    /**
     * The outer destination address as text.
     *
     * @return the text, "" for MPLS and PPPoE
     */
    public String destinationText() {
        return version == 0 ? "" : Format.ip(destination);
    }

    /**
     * The layer in one word group: kind, outer endpoints, identifier.
     *
     * @return for instance "vxlan 10.0.0.1>10.0.0.2 id 42"
     */
    @Override
    public String toString() {
        StringBuilder s = new StringBuilder(kind());
        if (version != 0) s.append(' ').append(sourceText()).append('>').append(destinationText());
        if (id >= 0) s.append(" id ").append(id);
        return s.toString();
    }
}
