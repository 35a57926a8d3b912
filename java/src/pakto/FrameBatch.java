package pakto;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import pakto.packet.Packet;

/**
 * A reusable buffer of captured frames, filled by {@link PaktoCaptor#nextBatch}
 * in one native call per batch: each frame's bytes, and a fixed-size record
 * per frame with its capture values and the offsets and kinds of its network,
 * transport and payload layers. {@link #get} hands out one reused
 * {@link FrameView} that reads the fields straight from the buffer, so reading
 * a batch allocates nothing; {@link #toPacket} makes the typed object that
 * {@link PaktoCaptor#loopPacket} would deliver for a frame.
 *
 * <p>A frame longer than the whole data area is stored cut to it and flagged
 * ({@link FrameView#truncated}); a frame that does not fit what is left of a
 * batch is kept for the next one. A batch is used by one thread at a time.
 */
public final class FrameBatch {
    static {
        NativeLibrary.load();
    }

    // The layout of the buffer, as the native record writer defines it.
    static final int BATCH_HEADER = recordField("BATCH_HEADER");
    static final int RECORD_SIZE = recordField("RECORD_SIZE");
    static final int FLAG_TRUNCATED = recordField("FLAG_TRUNCATED");
    static final int COUNT = recordField("COUNT");
    static final int LINK_TYPE = recordField("LINK_TYPE");
    static final int TIMESTAMP_NANOS = recordField("TIMESTAMP_NANOS");
    static final int SECONDS = recordField("SECONDS");
    static final int NANOS = recordField("NANOS");
    static final int CAPLEN = recordField("CAPLEN");
    static final int WIRE_LENGTH = recordField("WIRE_LENGTH");
    static final int DATA_OFFSET = recordField("DATA_OFFSET");
    static final int STORED = recordField("STORED");
    static final int LINK = recordField("LINK");
    static final int NETWORK = recordField("NETWORK");
    static final int PROTOCOL = recordField("PROTOCOL");
    static final int FLAGS = recordField("FLAGS");
    static final int NETWORK_TYPE = recordField("NETWORK_TYPE");
    static final int TAG_COUNT = recordField("TAG_COUNT");
    static final int NETWORK_OFFSET = recordField("NETWORK_OFFSET");
    static final int NETWORK_LENGTH = recordField("NETWORK_LENGTH");
    static final int TRANSPORT_OFFSET = recordField("TRANSPORT_OFFSET");
    static final int TRANSPORT_LENGTH = recordField("TRANSPORT_LENGTH");
    static final int PAYLOAD_OFFSET = recordField("PAYLOAD_OFFSET");
    static final int PAYLOAD_LENGTH = recordField("PAYLOAD_LENGTH");

    /** {@link FrameView#link}: a link type the view does not know. */
    public static final int LINK_UNKNOWN = recordField("LINK_UNKNOWN");
    /** {@link FrameView#link}: Ethernet II, with or without VLAN tags. */
    public static final int LINK_ETHERNET = recordField("LINK_ETHERNET");
    /** {@link FrameView#link}: IEEE 802 (token ring) with its 22-byte header. */
    public static final int LINK_IEEE802 = recordField("LINK_IEEE802");
    /** {@link FrameView#link}: raw IPv4 or IPv6, no link header. */
    public static final int LINK_RAW = recordField("LINK_RAW");
    /** {@link FrameView#link}: Linux cooked capture (SLL), 16-byte header. */
    public static final int LINK_LINUX_SLL = recordField("LINK_LINUX_SLL");
    /** {@link FrameView#link}: Linux cooked capture version 2 (SLL2), 20-byte header. */
    public static final int LINK_LINUX_SLL2 = recordField("LINK_LINUX_SLL2");
    /** {@link FrameView#link}: BSD null or loop link, 4-byte address family. */
    public static final int LINK_NULL = recordField("LINK_NULL");

    /** {@link FrameView#network}: the link layer was not recognised or not captured whole. */
    public static final int NETWORK_NONE = recordField("NETWORK_NONE");
    /** {@link FrameView#network}: a network type not decoded, or a header not captured whole. */
    public static final int NETWORK_OTHER = recordField("NETWORK_OTHER");
    /** {@link FrameView#network}: IPv4. */
    public static final int NETWORK_IPV4 = recordField("NETWORK_IPV4");
    /** {@link FrameView#network}: IPv6 (with its extension headers). */
    public static final int NETWORK_IPV6 = recordField("NETWORK_IPV6");
    /** {@link FrameView#network}: ARP or RARP. */
    public static final int NETWORK_ARP = recordField("NETWORK_ARP");

    final ByteBuffer buffer;
    final ByteBuffer wire;
    final int slots;
    final int dataStart;
    private final FrameView view;

    /**
     * Makes a batch for up to {@code maxFrames} frames and {@code dataBytes}
     * bytes of frame data, in one direct buffer.
     *
     * @param maxFrames the most frames one batch holds, at least 1
     * @param dataBytes bytes for the frames themselves, at least 1; a frame
     *     longer than this is stored cut to it
     * @throws IllegalArgumentException when a size is below 1 or the buffer
     *     would exceed 2 GiB
     */
    public FrameBatch(int maxFrames, int dataBytes) {
        long total = BATCH_HEADER + (long) maxFrames * RECORD_SIZE + dataBytes;
        if (maxFrames < 1 || dataBytes < 1 || total > Integer.MAX_VALUE) {
            throw new IllegalArgumentException("a batch needs 1 or more frames and data bytes, within 2 GiB");
        }
        buffer = ByteBuffer.allocateDirect((int) total).order(ByteOrder.nativeOrder());
        wire = buffer.duplicate().order(ByteOrder.BIG_ENDIAN);
        slots = maxFrames;
        dataStart = BATCH_HEADER + maxFrames * RECORD_SIZE;
        view = new FrameView(this);
    }

    /**
     * The frames of the last batch read.
     *
     * @return 0 before the first read and after a read that gave no frames
     */
    public int size() {
        return buffer.getInt(COUNT);
    }

    /**
     * The most frames one batch holds.
     *
     * @return the {@code maxFrames} of the constructor
     */
    public int capacity() {
        return slots;
    }

    /**
     * The link type (libpcap's DLT value) of the capture that filled the batch.
     *
     * @return the link type, 0 before the first read
     */
    public int linkType() {
        return buffer.getInt(LINK_TYPE);
    }

    /**
     * Whether the capture's own time stamps carry nanoseconds: a nanosecond
     * capture file (pcap with the nanosecond magic number, pcapng whose
     * first interface has a resolution finer than microseconds), or a live
     * capture at nanoseconds. Otherwise {@link FrameView#nanos} is
     * microseconds times 1000.
     *
     * @return true for a capture with nanosecond time stamps
     */
    public boolean nanosecondTimestamps() {
        return buffer.getInt(TIMESTAMP_NANOS) != 0;
    }

    /**
     * The view of frame {@code index}: the one view of this batch, moved to
     * that frame. Nothing is allocated.
     *
     * @param index 0 to {@code size() - 1}
     * @return the batch's view, now reading frame {@code index}
     * @throws IndexOutOfBoundsException for an index outside the batch
     */
    public FrameView get(int index) {
        return view.moveTo(checkIndex(index));
    }

    /**
     * The typed packet object that {@link PaktoCaptor#loopPacket} delivers
     * for this frame, equal field by field (for a truncated frame: for its
     * stored bytes). It follows the typed objects' rules, whatever the view
     * understands beyond them.
     *
     * @param index 0 to {@code size() - 1}
     * @return a new packet object
     * @throws IndexOutOfBoundsException for an index outside the batch
     */
    public Packet toPacket(int index) {
        return nativeToPacket(buffer, slots, checkIndex(index), false);
    }

    /**
     * The typed object of the frame's network layer and above: what
     * {@link PaktoCaptor#loopPacket} delivers for the same network packet in
     * an untagged Ethernet frame (with the frame's Ethernet addresses, or
     * zeros for other links). For a VLAN-tagged, cooked, null-link or raw
     * IPv6 frame this decodes what {@link #toPacket} cannot; for a frame
     * without a known network type it is {@link #toPacket}.
     *
     * @param index 0 to {@code size() - 1}
     * @return a new packet object
     * @throws IndexOutOfBoundsException for an index outside the batch
     */
    public Packet toInnerPacket(int index) {
        return nativeToPacket(buffer, slots, checkIndex(index), true);
    }

    private int checkIndex(int index) {
        if (index < 0 || index >= size()) {
            throw new IndexOutOfBoundsException("frame " + index + " of a batch of " + size());
        }
        return index;
    }

    /** A constant of the native record layout, by name. */
    private static native int recordField(String name);

    private static native Packet nativeToPacket(ByteBuffer buffer, int slots, int index, boolean inner);
}
