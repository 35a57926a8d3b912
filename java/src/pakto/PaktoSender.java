package pakto;

import java.io.IOException;
import pakto.packet.Packet;

/**
 * Sends packet objects as frames through a capture device, or as IPv4
 * packets through the process's one raw socket. A device sender holds an ID
 * of the native instance table, shared with the captors.
 */
public final class PaktoSender {
    static {
        NativeLibrary.load();
    }

    /** Index of this sender's entry in the native instance table. */
    int ID;

    PaktoSender(int id) {
        ID = id;
    }

    native String nativeOpenDevice(String device);

    native void nativeOpenRawSocket() throws IOException;

    native void nativeSendPacket(Packet packet) throws IOException;

    native void nativeSendPacketViaRawSocket(Packet packet) throws IOException;

    native void nativeCloseDevice();

    native void nativeCloseRawSocket();

}
