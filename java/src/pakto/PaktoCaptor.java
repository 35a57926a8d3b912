package pakto;

import java.io.IOException;
import java.lang.ref.Cleaner;
import java.nio.ByteBuffer;
import java.util.Objects;
import java.util.stream.Stream;
import pakto.packet.Packet;

/**
 * A capture session on a network interface or a capture file. Each open
 * captor holds one ID of the native instance table until {@link #close}.
 * A captor is used from one thread at a time; only {@link #breakLoop} may
 * come from another thread while a loop runs.
 *
 * <p>Frames are read in one of two ways. The per-frame path
 * ({@link #loopPacket}, {@link #processPacket}, {@link #getPacket}) makes a
 * typed {@link Packet} object for every frame. The bulk path
 * ({@link #nextBatch}, {@link #loopBatch}) copies many frames into a
 * {@link FrameBatch} in one native call and reads them through a reused
 * {@link FrameView}, with no object per frame; {@link FrameBatch#toPacket}
 * still gives the typed object of any frame.
 */
public final class PaktoCaptor implements AutoCloseable {
    static {
        NativeLibrary.load();
    }

    /**
     * Result of {@link #nextBatch} at the end of a capture file (after its
     * last frame was delivered).
     */
    public static final int BATCH_EOF = -3;

    /** The ID that a closed captor carries: outside the table, so no call reaches an entry. */
    static final int CLOSED_ID = -1;

    /** Index of this captor's entry in the native instance table; {@link #CLOSED_ID} once closed. */
    volatile int ID;
    /** Frames received, as {@link #updateStat} last read it. */
    public int received_packets;
    /** Frames dropped, as {@link #updateStat} last read it. */
    public int dropped_packets;

    private volatile boolean open;
    /** A live capture, whose reads may end at the read timeout. */
    private boolean live;
    /**
     * The error text of a closed captor, which {@link #getErrorMessage}
     * returns: its session's last text, then the reason of a call refused
     * after the close. Null until the close; written by the natives too.
     */
    private String closedErrorMessage;
    /** The library's warning of the activation in openLive, or null. */
    private String warning;
    /** Closes the capture and frees the ID: at close(), or once this captor is unreachable. */
    private Cleaner.Cleanable release;

    PaktoCaptor(int id) {
        ID = id;
    }

    /**
     * The host's capture devices.
     *
     * @return one entry per device the capture library reports
     */
    public static native NetworkInterface[] getDeviceList();

    /**
     * Opens a live capture on a device of {@link #getDeviceList}.
     *
     * @param device the device
     * @param snaplen bytes to capture of each frame
     * @param promisc whether to put the device into promiscuous mode
     * @param timeoutMs read timeout in milliseconds: {@link #getPacket},
     *     {@link #processPacket} and {@link #nextBatch} wait at most this long
     *     for a frame (0: without limit)
     * @return the open captor
     * @throws IOException with the capture library's reason when the open fails
     */
    public static PaktoCaptor openDevice(NetworkInterface device, int snaplen, boolean promisc, int timeoutMs)
            throws IOException {
        return openDevice(device == null ? null : device.name, snaplen, promisc, timeoutMs);
    }

    /**
     * Opens a live capture on the device with the given name.
     *
     * @param device the device name, as {@link NetworkInterface#name} gives it
     * @param snaplen bytes to capture of each frame
     * @param promisc whether to put the device into promiscuous mode
     * @param timeoutMs read timeout in milliseconds, as for the other openDevice
     * @return the open captor
     * @throws IOException with the capture library's reason when the open fails
     */
    public static PaktoCaptor openDevice(String device, int snaplen, boolean promisc, int timeoutMs)
            throws IOException {
        PaktoCaptor captor = new PaktoCaptor(InstanceIds.acquire());
        captor.opened(captor.nativeOpenLive(device, snaplen, promisc ? 1 : 0, timeoutMs));
        captor.live = true;
        return captor;
    }

    /**
     * Opens a capture file for reading. Its time stamps are read at
     * nanoseconds, so that the batches ({@link FrameView#nanos}) carry a
     * nanosecond file's digits; the typed packet objects carry microseconds
     * (cut, not rounded) whatever the file's precision.
     *
     * @param path the pcap or pcapng file
     * @return the open captor
     * @throws IOException with the capture library's reason when the open fails
     */
    public static PaktoCaptor openFile(String path) throws IOException {
        PaktoCaptor captor = new PaktoCaptor(InstanceIds.acquire());
        captor.opened(captor.nativeOpenOffline(path));
        return captor;
    }

    /**
     * Opens a live capture with the given settings, through the capture
     * library's create, set and activate calls.
     *
     * @param options the device and the settings
     * @return the open captor; a warning of the activation (an option the
     *     device does not support, for instance) is in {@link #activationWarning}
     * @throws IOException with the capture library's text when the device
     *     cannot be opened with these settings
     */
    public static PaktoCaptor openLive(LiveOptions options) throws IOException {
        PaktoCaptor captor = new PaktoCaptor(InstanceIds.acquire());
        int status;
        try {
            status = captor.nativeOpenWith(options.device, options.snaplen, options.promiscuous ? 1 : 0,
                    options.timeoutMs, options.bufferBytes, options.immediate ? 1 : 0, options.precision.ordinal(),
                    options.timestampTypeValue, options.direction == null ? LiveOptions.DEFAULT : options.direction.ordinal());
        } catch (IOException | RuntimeException e) {
            InstanceIds.release(captor.ID);
            throw e;
        }
        String text = captor.getErrorMessage();
        captor.opened(status < 0 ? text : null);
        captor.live = true;
        if (status > 0) captor.warning = text;
        return captor;
    }

    private void opened(String error) throws IOException {
        if (error != null) {
            InstanceIds.release(ID);
            throw new IOException(error);
        }
        open = true;
        release = InstanceIds.releaseWhenUnreachable(this, ID, closerOf(ID));
    }

    /** Closes the entry through a stand-in with the same ID, so that the action holds no captor. */
    private static Runnable closerOf(int id) {
        return () -> new PaktoCaptor(id).nativeClose();
    }

    native String nativeOpenLive(String device, int snaplen, int promisc, int timeoutMs);

    native String nativeOpenOffline(String path);

    /** 0, a warning (above 0) or an error (below 0), the library's text in getErrorMessage. */
    native int nativeOpenWith(String device, int snaplen, int promisc, int timeoutMs, int bufferBytes, int immediate,
            int precision, int timestampType, int direction) throws IOException;

    static native int timestampTypeValue(String name);

    native int nativeStatistics(long[] counts);

    native int nativeJoinFanout(int group, int mode, boolean defragment);

    /**
     * The capture library's warning when it activated the capture of
     * {@link #openLive}: a setting it could not honour (promiscuous mode,
     * a time-stamp type) or anything else it warned of.
     *
     * @return the library's text, or null when it gave no warning
     */
    public String activationWarning() {
        return warning;
    }

    /**
     * The capture's counters now (see {@link CaptureStatistics} for what they
     * count on Linux). The library keeps them in 32 bits: they wrap after
     * 2^32 frames.
     *
     * @return the counters
     * @throws IOException with the library's reason when the capture has none
     *     (a capture file)
     * @throws IllegalStateException on a closed captor
     */
    public CaptureStatistics statistics() throws IOException {
        checkOpen();
        long[] counts = new long[3];
        if (nativeStatistics(counts) != 0) throw new IOException(getErrorMessage());
        return new CaptureStatistics(counts[0], counts[1], counts[2]);
    }

    /**
     * Joins the fan-out group of {@link CaptorGroup}.
     *
     * @return the group's id
     */
    int joinFanout(int group, FanoutMode mode, boolean defragment) throws IOException {
        checkOpen();
        int id = nativeJoinFanout(group, mode.ordinal(), defragment);
        if (id < 0) throw new IOException(getErrorMessage());
        return id;
    }

    native void nativeClose();

    /**
     * Installs a BPF filter expression; the earlier filter stays on failure.
     *
     * @param filter the expression, in pcap-filter syntax
     * @param optimize whether the compiler optimises the program
     * @throws IOException "Error occurred while compiling or setting filter: "
     *     and the reason; "No capture is open on this PaktoCaptor." on a
     *     closed captor
     */
    public native void setFilter(String filter, boolean optimize) throws IOException;

    /**
     * Switches non-blocking mode: reads then return at once when no frame is at hand.
     *
     * @param nonBlocking the mode
     * @return 0, or -1 with the reason in {@link #getErrorMessage} (also on a closed captor)
     */
    public native int setNonBlockingMode(boolean nonBlocking);

    native boolean isNonBlockinMode();

    /**
     * Whether the captor is in non-blocking mode.
     *
     * @return the mode; false on a closed captor
     */
    public boolean isNonBlockingMode() {
        return isNonBlockinMode();
    }

    /**
     * The read timeout is fixed at open; this does nothing.
     *
     * @param timeoutMs ignored
     * @return false, always
     */
    public native boolean setPacketReadTimeout(int timeoutMs);

    /**
     * The timeout given to openDevice stays in force; this does not report it.
     *
     * @return -1, always
     */
    public native int getPacketReadTimeout();

    /**
     * Fills {@link #received_packets} and {@link #dropped_packets}; both 0
     * when there are no statistics (a capture file, a closed captor), with the
     * reason in {@link #getErrorMessage}. The counts are the capture
     * library's: on Linux a frame counts as received when the kernel queues it
     * for the capture, after the kernel's filter but before the library's own
     * checks (on {@code lo} every frame counts twice, going out and coming
     * in), so the count is not the number of frames delivered; see the
     * package overview.
     */
    public native void updateStat();

    /**
     * The last error text of this captor's entry: the capture library's reason
     * after a read that returned -1, for instance.
     *
     * @return the text; empty when the current session has had no error
     */
    public native String getErrorMessage();

    /**
     * Hands up to count frames (all of one buffer when count is -1) to the
     * receiver. On a live capture in blocking mode it waits at most the read
     * timeout for the first frame.
     *
     * @param count the most frames to hand over; -1 or 0 for one buffer's worth
     * @param receiver called once per frame
     * @return the number handled (0 after a read timeout or at the end of a
     *     file), -1 on an error (the reason in {@link #getErrorMessage}, also
     *     on a closed captor), -2 after {@link #breakLoop}
     */
    public native int processPacket(int count, PacketReceiver receiver);

    /**
     * Hands frames to the receiver until count, going on through read timeouts.
     * A receiver that throws ends the loop; the exception then reaches the caller.
     *
     * @param count the frames to hand over; -1 or 0 for no limit
     * @param receiver called once per frame
     * @return 0 at the count or the end of a file, -1 on an error (the reason in
     *     {@link #getErrorMessage}, also on a closed captor), -2 after {@link #breakLoop}
     */
    public native int loopPacket(int count, PacketReceiver receiver);

    /**
     * The next frame. On a live capture in blocking mode it waits at most the
     * read timeout.
     *
     * @return the packet; null on a read timeout, an error (the reason in
     *     {@link #getErrorMessage}), after {@link #breakLoop} on a live capture
     *     and on a closed captor; {@link Packet#EOF} at the end of a file
     */
    public native Packet getPacket();

    /**
     * Ends a running processPacket, loopPacket, nextBatch or loopBatch (which
     * then return -2), or a wait of getPacket; may be called from another
     * thread. Called while no read runs, it ends the next one at once.
     */
    public native void breakLoop();

    /**
     * Reads as many frames as fit into the batch, up to its capacity, in one
     * native call: see {@link #nextBatch(FrameBatch, int)}.
     *
     * @param batch the batch to fill
     * @return as for {@link #nextBatch(FrameBatch, int)}
     */
    public int nextBatch(FrameBatch batch) {
        return nextBatch(batch, batch.capacity());
    }

    /**
     * Reads up to {@code limit} frames into the batch in one native call: the
     * frames that the filter passes, with their records. On a live capture in
     * blocking mode it waits at most the read timeout for the first frame and
     * then takes only what is at hand; in non-blocking mode it never waits.
     * When an error, a break or the end of a file comes after some frames, the
     * frames are returned first and the condition by the next call.
     *
     * @param batch the batch to fill; its previous frames are replaced
     * @param limit the most frames to read, 1 to {@code batch.capacity()}
     *     (cut to that range)
     * @return the number of frames read, or: 0 after a read timeout or an
     *     empty non-blocking read, -1 on an error (the capture library's reason
     *     in {@link #getErrorMessage}), -2 after {@link #breakLoop},
     *     {@link #BATCH_EOF} at the end of a file; the batch then holds no frames
     * @throws IllegalStateException on a closed captor
     */
    public int nextBatch(FrameBatch batch, int limit) {
        checkOpen();
        return nativeNextBatch(batch.buffer, batch.slots, limit);
    }

    /**
     * Reads batches and hands each to the receiver until {@code count} frames
     * were handed over, going on through read timeouts (in non-blocking mode
     * it returns when no frame is at hand). The last batch is cut so that no
     * more than {@code count} frames are read. An exception of the receiver
     * ends the loop and reaches the caller.
     *
     * @param count the frames to hand over; -1 or 0 for no limit
     * @param batch the batch to fill, reused for every call
     * @param receiver called once per batch of one or more frames
     * @return 0 at the count, at the end of a file, or (non-blocking) when no
     *     frame is at hand; -1 on an error (the reason in
     *     {@link #getErrorMessage}), -2 after {@link #breakLoop}
     * @throws IllegalStateException on a closed captor
     */
    public int loopBatch(int count, FrameBatch batch, BatchReceiver receiver) {
        checkOpen();
        long handed = 0;
        while (count <= 0 || handed < count) {
            int limit = count <= 0 ? batch.capacity() : (int) Math.min(batch.capacity(), count - handed);
            int n = nextBatch(batch, limit);
            if (n > 0) {
                handed += n;
                receiver.receiveBatch(batch);
            } else if (n == BATCH_EOF || (n == 0 && isNonBlockingMode())) {
                return 0;
            } else if (n < 0) {
                return n;
            }
        }
        return 0;
    }

    native int nativeNextBatch(ByteBuffer buffer, int slots, int limit);

    /**
     * The packets of the capture, one typed object per frame as
     * {@link #loopPacket} delivers them. Each iterator reads on from where
     * the captor stands, one frame per step and only when asked for it. It
     * waits through read timeouts; it ends at the end of a file, after
     * {@link #breakLoop} and, in non-blocking mode, when no frame is at hand.
     * A capture error is thrown as an {@link java.io.UncheckedIOException}
     * whose cause is an IOException with the capture library's text.
     *
     * @return the packets, to be read on this captor's thread
     * @throws IllegalStateException on a closed captor (also by an iterator
     *     whose captor has been closed since)
     */
    public Iterable<Packet> packets() {
        checkOpen();
        return () -> CaptureIterators.packets(this);
    }

    /**
     * The packets of {@link #packets} as a sequential stream. Closing the
     * stream leaves the captor open.
     *
     * @return the stream
     * @throws IllegalStateException on a closed captor
     */
    public Stream<Packet> packetStream() {
        checkOpen();
        return CaptureIterators.stream(CaptureIterators.packets(this));
    }

    /**
     * The capture in batches: each step fills the batch with {@link #nextBatch}
     * and hands out the same batch, holding one or more frames, valid until
     * the next step. Timeouts, the end of a file, {@link #breakLoop}, errors
     * and non-blocking mode are as for {@link #packets}.
     *
     * @param batch the batch to fill, reused for every step
     * @return the batches, to be read on this captor's thread
     * @throws IllegalStateException on a closed captor
     */
    public Iterable<FrameBatch> batches(FrameBatch batch) {
        checkOpen();
        Objects.requireNonNull(batch, "batch");
        return () -> CaptureIterators.batches(this, batch);
    }

    /**
     * The batches of {@link #batches} as a sequential stream. Closing the
     * stream leaves the captor open.
     *
     * @param batch the batch to fill, reused for every step
     * @return the stream
     * @throws IllegalStateException on a closed captor
     */
    public Stream<FrameBatch> batchStream(FrameBatch batch) {
        checkOpen();
        Objects.requireNonNull(batch, "batch");
        return CaptureIterators.stream(CaptureIterators.batches(this, batch));
    }

    /** Whether this is a live capture. */
    boolean isLive() {
        return live;
    }

    /**
     * Closes the capture and frees its ID; closing twice does nothing. A
     * closed captor never reaches the native table again, whoever holds its
     * former entry: the reading and configuring natives fail as on a captor
     * without a capture, {@link #getErrorMessage} keeps this captor's own
     * text, and the calls beyond them throw {@link IllegalStateException}.
     */
    @Override
    public synchronized void close() {
        if (!open) return;
        open = false;
        closedErrorMessage = getErrorMessage();
        ID = CLOSED_ID;
        release.clean();
    }

    /** Throws unless the captor is open. */
    void checkOpen() {
        if (!open) throw new IllegalStateException("PaktoCaptor is closed.");
    }
}
