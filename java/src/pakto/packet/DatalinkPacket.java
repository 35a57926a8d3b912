package pakto.packet;

/** The link layer of a frame; a bare object for link types other than Ethernet. */
public class DatalinkPacket {
    /** An empty link layer. */
    public DatalinkPacket() {}

    /**
     * Text of the link header in a packet summary.
     *
     * @return the text; empty when nothing is known
     */
    public String summary() {
        return "";
    }

    /**
     * The same as {@link #summary}.
     *
     * @return the summary
     */
    @Override
    public String toString() {
        return summary();
    }
}
