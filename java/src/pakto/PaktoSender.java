package pakto;

import java.io.IOException;
import java.util.List;
import java.util.Objects;
import pakto.packet.Packet;

/**
 * Sends packet objects: as whole frames through a capture device, or as IP
 * packets through the process's one raw socket (IPv4 with the packet's own
 * header; IPv6 through a raw IPv6 socket). A device sender holds an ID of the
 * native instance table, shared with the captors, until {@link #close}.
 * Frames longer than 1600 bytes are refused with an IOException.
 */
public final class PaktoSender implements AutoCloseable {
    static {
        NativeLibrary.load();
    }

    /** Index of this sender's entry in the native instance table; -1 for the raw socket and once closed. */
    volatile int ID;

    private final boolean rawSocket;
    private volatile boolean open;

    PaktoSender(int id) {
        this(id, false);
    }

    private PaktoSender(int id, boolean rawSocket) {
        ID = id;
        this.rawSocket = rawSocket;
    }

    /**
     * Opens a device of {@link PaktoCaptor#getDeviceList} for sending.
     *
     * @param device the device
     * @return the open sender
     * @throws IOException with the capture library's reason when the open fails
     */
    public static PaktoSender openDevice(NetworkInterface device) throws IOException {
        return openDevice(device == null ? null : device.name);
    }

    /**
     * Opens the device with the given name for sending.
     *
     * @param device the device name
     * @return the open sender
     * @throws IOException with the capture library's reason when the open fails
     */
    public static PaktoSender openDevice(String device) throws IOException {
        PaktoSender sender = new PaktoSender(InstanceIds.acquire(), false);
        String error = sender.nativeOpenDevice(device);
        if (error != null) {
            InstanceIds.release(sender.ID);
            throw new IOException(error);
        }
        sender.open = true;
        return sender;
    }

    /**
     * Opens the raw socket (root or CAP_NET_RAW); packets then go to the
     * destination their own IP header names. One per process at a time.
     *
     * @return the sender on the raw socket
     * @throws IOException "Raw Socket is already opened." or "Failed to create raw socket."
     */
    public static PaktoSender openRawSocket() throws IOException {
        PaktoSender sender = new PaktoSender(-1, true);
        sender.nativeOpenRawSocket();
        sender.open = true;
        return sender;
    }

    /**
     * Sends one packet: a device sender sends its link header (when the
     * datalink is an EthernetPacket), headers and data, padded to 60 bytes; the
     * raw socket sends IP packets only, unpadded. A Java exception raised
     * while the packet is read (a short address array, say) reaches the caller
     * and nothing is sent.
     *
     * @param packet the packet to send
     * @throws IOException on a closed sender, a frame over 1600 bytes, or a
     *     failed send (the capture library's or the socket's reason)
     */
    public void sendPacket(Packet packet) throws IOException {
        Objects.requireNonNull(packet, "packet");
        // A closed sender's ID may already belong to another captor or sender.
        if (!open) throw new IOException("PaktoSender is closed.");
        if (rawSocket) {
            nativeSendPacketViaRawSocket(packet);
        } else {
            nativeSendPacket(packet);
        }
    }

    /**
     * Sends all packets of the array in order, many frames per system call
     * ({@code sendmmsg} on Linux), each built exactly as {@link #sendPacket}
     * builds it. See {@link #sendPackets(Packet[], int, int)}.
     *
     * @param packets the packets to send
     * @return how many went out, from the first one on
     * @throws IOException as {@link #sendPacket} for the first packet
     * @throws IllegalStateException on a closed sender
     */
    public int sendPackets(Packet[] packets) throws IOException {
        return sendPackets(packets, 0, packets.length);
    }

    /**
     * Sends the packets of a list in order, as {@link #sendPackets(Packet[])}.
     *
     * @param packets the packets to send
     * @return how many went out, from the first one on
     * @throws IOException as {@link #sendPacket} for the first packet
     * @throws IllegalStateException on a closed sender
     */
    public int sendPackets(List<? extends Packet> packets) throws IOException {
        return sendPackets(packets.toArray(new Packet[0]));
    }

    /**
     * Sends {@code length} packets of the array from {@code offset} on, in
     * order, in one native call: each is built as {@link #sendPacket} builds
     * it, and the frames go to the kernel many per system call. A packet that
     * cannot be built or sent ends the call. When packets went out before
     * it, their count is returned, and a call that starts at the returned
     * position reports the reason; when it is the first one, its exception
     * is thrown, as {@link #sendPacket} throws it.
     *
     * @param packets the packets
     * @param offset the first packet to send
     * @param length how many packets to send
     * @return how many went out, from {@code offset} on: {@code length}
     *     unless one could not be built or sent
     * @throws IOException as {@link #sendPacket} for the packet at {@code offset}
     * @throws IndexOutOfBoundsException when the range lies outside the array
     * @throws IllegalStateException on a closed sender
     */
    public int sendPackets(Packet[] packets, int offset, int length) throws IOException {
        checkOpen();
        Objects.checkFromIndexSize(offset, length, packets.length);
        if (length == 0) return 0;
        return rawSocket
                ? nativeSendPacketsViaRawSocket(packets, offset, length)
                : nativeSendPackets(packets, offset, length);
    }

    /**
     * Sends every frame of the batch, as {@link #sendBatch(FrameBatch, int, int)}.
     *
     * @param batch the frames, as the last read into it left them
     * @return how many went out, from the first one on
     * @throws IOException when the first frame cannot be sent
     * @throws IllegalStateException on a closed sender
     */
    public int sendBatch(FrameBatch batch) throws IOException {
        return sendBatch(batch, 0, batch.size());
    }

    /**
     * Sends {@code count} frames of a batch from frame {@code from} on, in one
     * native call and many frames per system call, straight from the batch's
     * buffer with no Java object per frame. A device sender sends each frame's
     * stored bytes as they are (no padding); the raw socket sends the IPv4 or
     * IPv6 packet of each frame (from its network header, as long as that
     * header announces and the capture holds) and refuses other frames with
     * "seinding non-IP packet is not supported". A frame that cannot be sent
     * ends the call as in {@link #sendPackets(Packet[], int, int)}.
     *
     * @param batch the frames, as the last read into it left them
     * @param from the first frame to send
     * @param count how many frames to send
     * @return how many went out, from {@code from} on
     * @throws IOException when the frame at {@code from} cannot be sent
     * @throws IndexOutOfBoundsException when the range lies outside the batch
     * @throws IllegalStateException on a closed sender
     */
    public int sendBatch(FrameBatch batch, int from, int count) throws IOException {
        checkOpen();
        Objects.checkFromIndexSize(from, count, batch.size());
        if (count == 0) return 0;
        return rawSocket
                ? nativeSendBatchViaRawSocket(batch.buffer, batch.slots, from, count)
                : nativeSendBatch(batch.buffer, batch.slots, from, count);
    }

    /**
     * Closes the device (and frees the ID) or the raw socket; closing twice
     * does nothing. A closed sender never reaches a device, an ID or the raw
     * socket again, whoever has opened them since: {@link #sendPacket} throws
     * IOException "PaktoSender is closed.", the other send calls
     * {@link IllegalStateException}.
     */
    @Override
    public synchronized void close() {
        if (!open) return;
        open = false;
        if (rawSocket) {
            nativeCloseRawSocket();
        } else {
            nativeCloseDevice();
            int id = ID;
            ID = -1;
            InstanceIds.release(id);
        }
    }

    private void checkOpen() {
        if (!open) throw new IllegalStateException("PaktoSender is closed.");
    }

    native String nativeOpenDevice(String device);

    native void nativeOpenRawSocket() throws IOException;

    native void nativeSendPacket(Packet packet) throws IOException;

    native void nativeSendPacketViaRawSocket(Packet packet) throws IOException;

    native int nativeSendPackets(Packet[] packets, int offset, int count) throws IOException;

    native int nativeSendPacketsViaRawSocket(Packet[] packets, int offset, int count) throws IOException;

    native int nativeSendBatch(java.nio.ByteBuffer buffer, int slots, int from, int count) throws IOException;

    native int nativeSendBatchViaRawSocket(java.nio.ByteBuffer buffer, int slots, int from, int count)
            throws IOException;

    native void nativeCloseDevice();

    native void nativeCloseRawSocket();
}
