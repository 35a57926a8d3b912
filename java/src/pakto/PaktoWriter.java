package pakto;

import pakto.packet.Packet;

/** Writes packet objects into a pcap capture file opened for a captor's link type. */
public final class PaktoWriter implements AutoCloseable {
    static {
        NativeLibrary.load();
    }

    PaktoWriter() {}

    /** Opens the dump file for the captor with the given ID; null on success, else the error text. */
    native String nativeOpenDumpFile(String fileName, int id);

    /** Appends one record built from the packet's header and data bytes. */
    public native void writePacket(Packet packet);

    /** Flushes and closes the dump file; nothing happens without one. */
    @Override
    public native void close();

    /** The ID of a captor, for the native open. */
    static int captorId(PaktoCaptor captor) {
        return captor.ID;
    }
}
