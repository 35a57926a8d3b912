package pakto.packet;

/**
 * One captured frame: its capture values, link layer and raw bytes. The
 * header holds the frame from its first byte to the end of the last decoded
 * header, the data the payload after it. Subclasses carry the decoded headers.
 * Captured packets are made by the library without a constructor: every
 * value comes from the setters, and members that no setter touches keep
 * their default (zero, false or null).
 */
public class Packet {
    /**
     * Returned by {@link pakto.PaktoCaptor#getPacket} once a capture file has
     * ended; compare with {@code ==}.
     */
    public static final Packet EOF = new Packet();

    /** Capture time: seconds since 1970-01-01 UTC. */
    public long sec;
    /** Capture time: microseconds within the second. */
    public long usec;
    /** Bytes captured of the frame, at most the snapshot length. */
    public int caplen;
    /** The frame's length on the wire. */
    public int len;
    /**
     * The link layer: an {@link EthernetPacket}, or a bare
     * {@link DatalinkPacket} for other link types.
     */
    public DatalinkPacket datalink;
    /** The frame from its first byte to the end of the last decoded header. */
    public byte[] header;
    /** The bytes after the decoded headers. */
    public byte[] data;

    /** An empty packet, to be filled before it is written to a file. */
    public Packet() {}

    /**
     * Sets the capture values; the library calls it for each captured frame.
     *
     * @param sec capture time, seconds
     * @param usec capture time, microseconds
     * @param caplen bytes captured
     * @param len length on the wire
     */
    public void setPacketValue(long sec, long usec, int caplen, int len) {
        this.sec = sec;
        this.usec = usec;
        this.caplen = caplen;
        this.len = len;
    }

    /**
     * Sets {@link #datalink}.
     *
     * @param datalink the link-layer object
     */
    public void setDatalinkPacket(DatalinkPacket datalink) {
        this.datalink = datalink;
    }

    /**
     * Sets {@link #header}.
     *
     * @param header the frame up to the end of the last decoded header
     */
    public void setPacketHeader(byte[] header) {
        this.header = header;
    }

    /**
     * Sets {@link #data}.
     *
     * @param data the bytes after the decoded headers
     */
    public void setPacketData(byte[] data) {
        this.data = data;
    }

    /**
     * The summary after the time stamp: what the decoded layers say of the frame.
     *
     * @return the text that {@code ./kit dump} prints after the time
     */
    public String summary() {
        if (datalink instanceof EthernetPacket) {
            return datalink.summary() + ", length " + Format.length(data);
        }
        return "link-type unknown, length " + caplen;
    }

    /**
     * One tcpdump-like line: time stamp and summary.
     *
     * @return the line; "EOF" for {@link #EOF}
     */
    @Override
    public String toString() {
        if (this == EOF) return "EOF";
        return Format.time(sec, usec) + " " + summary();
    }
}
