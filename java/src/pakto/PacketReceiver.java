package pakto;

import pakto.packet.Packet;

/** Receives the packets of {@link PaktoCaptor#processPacket} and {@link PaktoCaptor#loopPacket}. */
@FunctionalInterface
public interface PacketReceiver {
    /**
     * Called once per captured frame, on the thread that runs the loop.
     *
     * @param packet the frame as a typed packet object, new for every call
     */
    void receivePacket(Packet packet);
}
