package pakto;

import java.io.IOException;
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

    /** Index of this sender's entry in the native instance table; -1 for the raw socket. */
    int ID;

    private final boolean rawSocket;
    private boolean open;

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

    /** Closes the device (and frees the ID) or the raw socket; closing twice does nothing. */
    @Override
    public synchronized void close() {
        if (!open) return;
        open = false;
        if (rawSocket) {
            nativeCloseRawSocket();
        } else {
            nativeCloseDevice();
            InstanceIds.release(ID);
        }
    }

    native String nativeOpenDevice(String device);

    native void nativeOpenRawSocket() throws IOException;

    native void nativeSendPacket(Packet packet) throws IOException;

    native void nativeSendPacketViaRawSocket(Packet packet) throws IOException;

    native void nativeCloseDevice();

    native void nativeCloseRawSocket();
}
