package pakto;

import java.io.IOException;
import java.util.Objects;
import pakto.packet.Packet;

/**
 * Writes packet objects into a pcap capture file with the link type and
 * snapshot length of an open captor. The process has one dump file at a
 * time, shared by all writers; a second open is refused until it is closed.
 * Each record holds the packet's header bytes followed by its data bytes, at
 * most {@code caplen} of them and at most the snapshot length.
 *
 * <p>Only the writer that opened the file writes into it or closes it: once
 * closed, a writer never touches a file again, even one that another writer
 * has opened since; {@link #writePacket} then throws "No dump file is open."
 * and the other writes {@link IllegalStateException}. For several files at
 * once, or files turned over by size or time, see {@link CaptureFileWriter}.
 */
public final class PaktoWriter implements AutoCloseable {
    static {
        NativeLibrary.load();
    }

    PaktoWriter() {}

    /**
     * Opens (creates or truncates) the dump file for the captor's link type.
     *
     * @param captor an open captor, whose link type and snapshot length the file takes
     * @param fileName the file to write
     * @return the writer
     * @throws IOException "The pakto is not instantiated." for a closed captor,
     *     "A dump file is already open.", or the capture library's reason
     */
    public static PaktoWriter openDumpFile(PaktoCaptor captor, String fileName) throws IOException {
        Objects.requireNonNull(captor, "captor");
        PaktoWriter writer = new PaktoWriter();
        String error = writer.nativeOpenDumpFile(fileName, captorId(captor));
        if (error != null) throw new IOException(error);
        return writer;
    }

    /** Opens the dump file for the captor with the given ID; null on success, else the error text. */
    native String nativeOpenDumpFile(String fileName, int id);

    /**
     * Appends one record built from the packet's header and data bytes (a null
     * array counts as empty).
     *
     * @param packet the packet to write
     * @throws IOException "No dump file is open." when this writer has no
     *     file open (it is closed), or when the write fails
     */
    public native void writePacket(Packet packet) throws IOException;

    /**
     * Appends one record per packet of the array, in order, in one native
     * call; each record is the one {@link #writePacket} writes.
     *
     * @param packets the packets to write
     * @throws IOException when a packet is null (the ones
     *     before it are written) or the write fails
     * @throws IllegalStateException when this writer is closed
     */
    public void writePackets(Packet[] packets) throws IOException {
        writePackets(packets, 0, packets.length);
    }

    /**
     * Appends one record for each of {@code length} packets of the array from
     * {@code offset} on, in order, in one native call, as {@link #writePackets(Packet[])}.
     *
     * @param packets the packets
     * @param offset the first packet to write
     * @param length how many packets to write
     * @throws IOException when a packet is null (the ones
     *     before it are written) or the write fails
     * @throws IndexOutOfBoundsException when the range lies outside the array
     * @throws IllegalStateException when this writer is closed
     */
    public void writePackets(Packet[] packets, int offset, int length) throws IOException {
        Objects.checkFromIndexSize(offset, length, packets.length);
        nativeWritePackets(packets, offset, length);
    }

    native void nativeWritePackets(Packet[] packets, int offset, int length) throws IOException;

    /**
     * Appends every frame of the batch as it was captured: its stored bytes
     * (at most the file's snapshot length) with its time stamp and wire
     * length. No Java object is made per frame.
     *
     * @param batch the frames, as the last read into it left them
     * @throws IOException when a write fails
     * @throws IllegalStateException when this writer is closed
     */
    public void writeBatch(FrameBatch batch) throws IOException {
        nativeWriteBatch(batch.buffer, batch.slots);
    }

    native void nativeWriteBatch(java.nio.ByteBuffer buffer, int slots) throws IOException;

    /**
     * Flushes and closes this writer's dump file; nothing happens without
     * one, nor on a writer that is closed, whatever file is open now.
     *
     * @throws IOException when the flush fails
     */
    @Override
    public native void close() throws IOException;

    /** The ID of a captor, for the native open. */
    static int captorId(PaktoCaptor captor) {
        return captor.ID;
    }
}
