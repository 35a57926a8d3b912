package pakto;

import java.io.IOException;
import java.lang.ref.Cleaner;
import pakto.packet.Packet;

/**
 * A capture session on a network interface or a capture file. Each open
 * captor holds one ID of the native instance table until {@link #close}.
 * A captor is used from one thread at a time; only {@link #breakLoop} may
 * come from another thread while a loop runs.
 */
public final class PaktoCaptor implements AutoCloseable {
    static {
        NativeLibrary.load();
    }

    /** Index of this captor's entry in the native instance table. */
    int ID;
    /** Filled by {@link #updateStat}. */
    public int received_packets;
    public int dropped_packets;

    private boolean open;
    /** Closes the capture and frees the ID: at close(), or once this captor is unreachable. */
    private Cleaner.Cleanable release;

    PaktoCaptor(int id) {
        ID = id;
    }

    /** The host's capture devices. */
    public static native NetworkInterface[] getDeviceList();

    /** Opens a live capture on a device of {@link #getDeviceList}. */
    public static PaktoCaptor openDevice(NetworkInterface device, int snaplen, boolean promisc, int timeoutMs)
            throws IOException {
        return openDevice(device == null ? null : device.name, snaplen, promisc, timeoutMs);
    }

    /** Opens a live capture on the device with the given name. */
    public static PaktoCaptor openDevice(String device, int snaplen, boolean promisc, int timeoutMs)
            throws IOException {
        PaktoCaptor captor = new PaktoCaptor(InstanceIds.acquire());
        captor.opened(captor.nativeOpenLive(device, snaplen, promisc ? 1 : 0, timeoutMs));
        return captor;
    }

    /** Opens a capture file for reading. */
    public static PaktoCaptor openFile(String path) throws IOException {
        PaktoCaptor captor = new PaktoCaptor(InstanceIds.acquire());
        captor.opened(captor.nativeOpenOffline(path));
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

    native void nativeClose();

    /** Installs a BPF filter expression; the earlier filter stays on failure. */
    public native void setFilter(String filter, boolean optimize) throws IOException;

    /** Returns 0, or -1 with the reason in {@link #getErrorMessage}. */
    public native int setNonBlockingMode(boolean nonBlocking);

    native boolean isNonBlockinMode();

    public boolean isNonBlockingMode() {
        return isNonBlockinMode();
    }

    /** The read timeout is fixed at open; this returns false. */
    public native boolean setPacketReadTimeout(int timeoutMs);

    /** Always -1: the timeout given to openDevice stays in force. */
    public native int getPacketReadTimeout();

    /** Fills {@link #received_packets} and {@link #dropped_packets}; both 0 when there are no statistics. */
    public native void updateStat();

    /** The last error text of this captor's entry; empty when there was none. */
    public native String getErrorMessage();

    /**
     * Hands up to count frames (all of one buffer when count is -1) to the
     * receiver. Returns the number handled, -1 on error, -2 after breakLoop.
     */
    public native int processPacket(int count, PacketReceiver receiver);

    /**
     * Hands frames to the receiver until count (forever when count is -1).
     * Returns 0 at the count or the end of a file, -1 on error, -2 after breakLoop.
     * A receiver that throws ends the loop; the exception then reaches the caller.
     */
    public native int loopPacket(int count, PacketReceiver receiver);

    /** The next frame; null on a read timeout or an error, {@link Packet#EOF} at the end of a file. */
    public native Packet getPacket();

    /** Ends a running processPacket or loopPacket; may be called from another thread. */
    public native void breakLoop();

    /** Closes the capture and frees its ID; closing twice does nothing. */
    @Override
    public synchronized void close() {
        if (!open) return;
        open = false;
        release.clean();
    }
}
