package pakto;

import java.io.IOException;
import java.lang.ref.Cleaner;
import java.lang.ref.Reference;
import java.util.Objects;
import pakto.packet.Packet;

/**
 * Writes pcap capture files, any number at once: each writer has its own
 * link type, snapshot length and time-stamp precision, and may turn its
 * output over to a new file by size or by time, with the file names that
 * tcpdump's {@code -C}, {@code -G} and {@code -W} give (see {@link Rotation}).
 * It writes {@link Packet} objects (their header bytes followed by their data
 * bytes, as {@link PaktoWriter} does) and the frames of a {@link FrameBatch}
 * as they were captured. Unlike {@link PaktoWriter}, it does not share the
 * process's one dump file.
 *
 * <p>A writer may be shared by threads: its calls are serialised. After
 * {@link #close} every call but {@code close} throws
 * {@link IllegalStateException}. A writer that becomes unreachable unclosed
 * is flushed and closed once the garbage collector finds it.
 *
 * <pre>{@code
 * try (PaktoCaptor captor = PaktoCaptor.openDevice("eth0", 65535, true, 100);
 *      CaptureFileWriter out = CaptureFileWriter.open("eth0-%H%M%S.pcap", captor,
 *              new CaptureFileWriter.Rotation(10_000_000, 3600, 24))) {
 *     FrameBatch batch = new FrameBatch(1024, 1 << 20);
 *     captor.loopBatch(-1, batch, b -> {
 *         try {
 *             out.writeBatch(b);
 *         } catch (IOException e) {
 *             throw new UncheckedIOException(e);
 *         }
 *     });
 * }
 * }</pre>
 */
public final class CaptureFileWriter implements AutoCloseable {
    static {
        NativeLibrary.load();
    }

    /** Time-stamp precision of a capture file. */
    public enum Precision {
        /** Microseconds (the classic pcap file). */
        MICRO,
        /** Nanoseconds (the nanosecond pcap file). */
        NANO
    }

    /**
     * When a writer turns over to a new file, as tcpdump does with
     * {@code -C fileSize/1000000 -G seconds -W fileCount}. Before each record:
     * once {@code seconds} have passed (by the clock) since the current file
     * was begun, a new file is begun, its name made from the given name
     * through {@code strftime} (local time); then, when the current file has
     * grown past {@code fileSize} bytes, a new file is begun with the next
     * number appended to the name. The first file has no number (without a
     * file count), the next ones 1, 2, ...; with a file count the numbers run
     * from 0 to {@code fileCount - 1}, padded to the same width, and start
     * again at 0 (overwriting); each new time interval starts again at 0.
     * With a file count but no size, the writer stops after
     * {@code fileCount} files: see {@link #fileLimitReached}.
     *
     * @param fileSize turn over once a file is larger than this many bytes; 0 for never
     * @param seconds turn over on the first record this many seconds after a
     *     file was begun; 0 for never
     * @param fileCount the number of files (see above); 0 for no limit
     */
    public record Rotation(long fileSize, int seconds, int fileCount) {
        /** One file, never turned over. */
        public static final Rotation NONE = new Rotation(0, 0, 0);

        /**
         * Checks the values.
         *
         * @param fileSize turn over once a file is larger than this many bytes; 0 for never
         * @param seconds turn over on the first record this many seconds
         *     after a file was begun; 0 for never
         * @param fileCount the number of files; 0 for no limit
         * @throws IllegalArgumentException for a negative value, or a file
         *     count without a size or an interval
         */
        public Rotation {
            if (fileSize < 0 || seconds < 0 || fileCount < 0) {
                throw new IllegalArgumentException("rotation values must not be negative");
            }
            if (fileCount > 0 && fileSize == 0 && seconds == 0) {
                throw new IllegalArgumentException("a file count needs a file size or an interval");
            }
        }
    }

    /** The largest snapshot length a file may name. */
    public static final int MAX_SNAPSHOT_LENGTH = 262144;

    /** Holds the native state; the cleaner's action, so that it holds no writer. */
    private static final class State implements Runnable {
        long handle;

        State(long handle) {
            this.handle = handle;
        }

        @Override
        public void run() {
            long h = handle;
            handle = 0;
            if (h == 0) return;
            try {
                nativeClose(h);
            } catch (IOException e) {
                // nobody is left to tell
            }
        }
    }

    private final State state;
    private final Cleaner.Cleanable cleanable;
    private final int linkType;
    private final int snaplen;
    private final Precision precision;
    private final Rotation rotation;

    private CaptureFileWriter(long handle, int linkType, int snaplen, Precision precision, Rotation rotation) {
        this.state = new State(handle);
        this.cleanable = InstanceIds.whenUnreachable(this, state);
        this.linkType = linkType;
        this.snaplen = snaplen;
        this.precision = precision;
        this.rotation = rotation;
    }

    /**
     * Opens (creates or truncates) one capture file that is never turned over.
     *
     * @param path the file; "-" for standard output
     * @param linkType the link type (libpcap's DLT value, 1 for Ethernet)
     * @param snaplen the snapshot length: no record is longer; 1 to {@link #MAX_SNAPSHOT_LENGTH}
     * @param precision the time-stamp precision
     * @return the writer
     * @throws IOException with the capture library's reason when the file cannot be opened
     * @throws IllegalArgumentException for a negative link type or a snapshot length out of range
     */
    public static CaptureFileWriter open(String path, int linkType, int snaplen, Precision precision)
            throws IOException {
        return open(path, linkType, snaplen, precision, Rotation.NONE);
    }

    /**
     * Opens (creates or truncates) the first capture file of a rotation.
     *
     * @param path the file name, or the pattern of the names (see {@link Rotation})
     * @param linkType the link type (libpcap's DLT value, 1 for Ethernet)
     * @param snaplen the snapshot length: no record is longer; 1 to {@link #MAX_SNAPSHOT_LENGTH}
     * @param precision the time-stamp precision
     * @param rotation when to begin a new file
     * @return the writer
     * @throws IOException with the capture library's reason when the file cannot be opened
     * @throws IllegalArgumentException for a negative link type or a snapshot length out of range
     */
    public static CaptureFileWriter open(String path, int linkType, int snaplen, Precision precision,
            Rotation rotation) throws IOException {
        Objects.requireNonNull(path, "path");
        Objects.requireNonNull(precision, "precision");
        Objects.requireNonNull(rotation, "rotation");
        if (linkType < 0) throw new IllegalArgumentException("negative link type " + linkType);
        if (snaplen < 1 || snaplen > MAX_SNAPSHOT_LENGTH) {
            throw new IllegalArgumentException("snapshot length " + snaplen + " outside 1 to " + MAX_SNAPSHOT_LENGTH);
        }
        long handle = nativeOpen(path, linkType, snaplen, precision == Precision.NANO, rotation.fileSize(),
                rotation.seconds(), rotation.fileCount());
        return new CaptureFileWriter(handle, linkType, snaplen, precision, rotation);
    }

    /**
     * Opens a capture file for the frames of a captor: with its link type,
     * snapshot length and time-stamp precision. The precision is the
     * capture's own ({@link FrameBatch#nanosecondTimestamps}): a copy of a
     * nanosecond file is a nanosecond file, a copy of a microsecond file a
     * microsecond file, and the batches written keep every time stamp as the
     * file has it.
     *
     * @param path the file name, or the pattern of the names (see {@link Rotation})
     * @param captor an open captor
     * @param rotation when to begin a new file
     * @return the writer
     * @throws IOException with the capture library's reason when the file cannot be opened
     * @throws IllegalStateException when the captor is closed
     */
    public static CaptureFileWriter open(String path, PaktoCaptor captor, Rotation rotation) throws IOException {
        return open(path, captor, null, rotation);
    }

    /**
     * Opens a capture file for the frames of a captor, with its link type
     * and snapshot length and the given time-stamp precision.
     *
     * @param path the file name, or the pattern of the names (see {@link Rotation})
     * @param captor an open captor
     * @param precision the files' precision; null for the capture's own
     * @param rotation when to begin a new file
     * @return the writer
     * @throws IOException with the capture library's reason when the file cannot be opened
     * @throws IllegalStateException when the captor is closed
     */
    public static CaptureFileWriter open(String path, PaktoCaptor captor, Precision precision, Rotation rotation)
            throws IOException {
        captor.checkOpen();
        int[] format = nativeCaptorFormat(captor.ID);
        if (format == null) throw new IllegalStateException("PaktoCaptor is closed.");
        Precision own = format[2] != 0 ? Precision.NANO : Precision.MICRO;
        return open(path, format[0], Math.min(Math.max(format[1], 1), MAX_SNAPSHOT_LENGTH),
                precision != null ? precision : own, rotation);
    }

    private long handle() {
        long h = state.handle;
        if (h == 0) throw new IllegalStateException("CaptureFileWriter is closed.");
        return h;
    }

    /**
     * Appends one record built from the packet's header and data bytes (at
     * most its {@code caplen} and the snapshot length; a null array counts as
     * empty), turning over to a new file first when the rotation says so.
     *
     * @param packet the packet
     * @return true when written; false when the file limit was reached
     *     ({@link #fileLimitReached}) and nothing is written any more
     * @throws IOException "Packet is null.", or a failed write, close or
     *     open, naming the file and the reason
     * @throws IllegalStateException when the writer is closed
     */
    public synchronized boolean writePacket(Packet packet) throws IOException {
        try {
            return nativeWritePacket(handle(), packet);
        } finally {
            Reference.reachabilityFence(this);
        }
    }

    /**
     * Appends one record for each of {@code length} packets of the array from
     * {@code offset} on, as {@link #writePacket} does, in one native call.
     *
     * @param packets the packets
     * @param offset the first packet to write
     * @param length how many to write
     * @return how many were written: {@code length}, or fewer when the file
     *     limit was reached
     * @throws IOException as {@link #writePacket}; the packets before the
     *     failing one are written
     * @throws IndexOutOfBoundsException when the range lies outside the array
     * @throws IllegalStateException when the writer is closed
     */
    public synchronized int writePackets(Packet[] packets, int offset, int length) throws IOException {
        long h = handle();
        Objects.checkFromIndexSize(offset, length, packets.length);
        try {
            return nativeWritePackets(h, packets, offset, length);
        } finally {
            Reference.reachabilityFence(this);
        }
    }

    /**
     * Appends every frame of the batch as it was captured, as
     * {@link #writeBatch(FrameBatch, int, int)}.
     *
     * @param batch the frames, as the last read into it left them
     * @return how many were written: the batch's size, or fewer when the
     *     file limit was reached
     * @throws IOException as {@link #writeBatch(FrameBatch, int, int)}
     * @throws IllegalStateException when the writer is closed
     */
    public int writeBatch(FrameBatch batch) throws IOException {
        return writeBatch(batch, 0, batch.size());
    }

    /**
     * Appends {@code count} frames of the batch from frame {@code from} on,
     * as they were captured: their stored bytes (at most the snapshot
     * length), their time stamps (cut to microseconds for a microsecond
     * file) and their lengths on the wire. No Java object is made per frame.
     *
     * @param batch the frames, as the last read into it left them
     * @param from the first frame to write
     * @param count how many to write
     * @return how many were written: {@code count}, or fewer when the file
     *     limit was reached
     * @throws IOException a failed write, close or open, naming the file and the reason
     * @throws IndexOutOfBoundsException when the range lies outside the batch
     * @throws IllegalStateException when the writer is closed
     */
    public synchronized int writeBatch(FrameBatch batch, int from, int count) throws IOException {
        long h = handle();
        Objects.checkFromIndexSize(from, count, batch.size());
        try {
            return nativeWriteBatch(h, batch.buffer, batch.slots, from, count);
        } finally {
            Reference.reachabilityFence(this);
        }
    }

    /**
     * The name of the file being written now.
     *
     * @return the name, as the rotation made it
     * @throws IllegalStateException when the writer is closed
     */
    public synchronized String currentFile() {
        try {
            return nativeCurrentFile(handle());
        } finally {
            Reference.reachabilityFence(this);
        }
    }

    /**
     * Whether the writer has written its last file: with a file count and an
     * interval but no size, after {@code fileCount} files. tcpdump stops
     * capturing then ("Maximum file limit reached").
     *
     * @return true once the writes write nothing
     * @throws IllegalStateException when the writer is closed
     */
    public synchronized boolean fileLimitReached() {
        try {
            return nativeLimitReached(handle());
        } finally {
            Reference.reachabilityFence(this);
        }
    }

    /**
     * Writes what is buffered into the current file.
     *
     * @throws IOException when a write into it has failed, naming the file and the reason
     * @throws IllegalStateException when the writer is closed
     */
    public synchronized void flush() throws IOException {
        try {
            nativeFlush(handle());
        } finally {
            Reference.reachabilityFence(this);
        }
    }

    /**
     * The link type of the files.
     *
     * @return libpcap's DLT value
     */
    public int linkType() {
        return linkType;
    }

    /**
     * The snapshot length of the files.
     *
     * @return the most bytes of a record
     */
    public int snapshotLength() {
        return snaplen;
    }

    /**
     * The time-stamp precision of the files.
     *
     * @return the precision
     */
    public Precision precision() {
        return precision;
    }

    /**
     * When the writer turns over to a new file.
     *
     * @return the rotation given at the open
     */
    public Rotation rotation() {
        return rotation;
    }

    /**
     * Flushes and closes the current file; closing twice does nothing.
     *
     * @throws IOException when a write into the file or its flush failed,
     *     naming the file and the reason (the file is closed all the same)
     */
    @Override
    public synchronized void close() throws IOException {
        long h = state.handle;
        if (h == 0) return;
        state.handle = 0;
        cleanable.clean();
        nativeClose(h);
    }

    private static native long nativeOpen(String path, int linkType, int snaplen, boolean nanos, long fileSize,
            int seconds, int fileCount) throws IOException;

    private static native int[] nativeCaptorFormat(int id);

    private static native boolean nativeWritePacket(long handle, Packet packet) throws IOException;

    private static native int nativeWritePackets(long handle, Packet[] packets, int offset, int count)
            throws IOException;

    private static native int nativeWriteBatch(long handle, java.nio.ByteBuffer buffer, int slots, int from,
            int count) throws IOException;

    private static native String nativeCurrentFile(long handle);

    private static native boolean nativeLimitReached(long handle);

    private static native void nativeFlush(long handle) throws IOException;

    private static native void nativeClose(long handle) throws IOException;
}
