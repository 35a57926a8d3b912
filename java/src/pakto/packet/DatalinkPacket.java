package pakto.packet;

/** The link layer of a frame; a bare object for link types other than Ethernet. */
public class DatalinkPacket {
    /** Text of the link header in a packet summary; empty when nothing is known. */
    public String summary() {
        return "";
    }

    @Override
    public String toString() {
        return summary();
    }
}
