package pakto.packet;

/**
 * One captured frame: its capture values, link layer and raw bytes. The
 * header holds the frame from its first byte to the end of the last decoded
 * header, the data the payload after it. Subclasses carry the decoded headers.
 */
public class Packet {
    /** Returned by getPacket once a capture file has ended. */
    public static final Packet EOF = new Packet();

    /** Capture time, seconds and microseconds. */
    public long sec;
    public long usec;
    /** Bytes captured, and the frame's length on the wire. */
    public int caplen;
    public int len;
    public DatalinkPacket datalink;
    public byte[] header;
    public byte[] data;

    public void setPacketValue(long sec, long usec, int caplen, int len) {
        this.sec = sec;
        this.usec = usec;
        this.caplen = caplen;
        this.len = len;
    }

    public void setDatalinkPacket(DatalinkPacket datalink) {
        this.datalink = datalink;
    }

    public void setPacketHeader(byte[] header) {
        this.header = header;
    }

    public void setPacketData(byte[] data) {
        this.data = data;
    }

    /** The summary after the time stamp: what this layer knows of the frame. */
    public String summary() {
        if (datalink instanceof EthernetPacket) {
            return datalink.summary() + ", length " + Format.length(data);
        }
        return "link-type unknown, length " + caplen;
    }

    /** One tcpdump-like line: time stamp and summary. */
    @Override
    public String toString() {
        if (this == EOF) return "EOF";
        return Format.time(sec, usec) + " " + summary();
    }
}
