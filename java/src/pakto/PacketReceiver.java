package pakto;

import pakto.packet.Packet;

/** Receives the packets of {@link PaktoCaptor#processPacket} and {@link PaktoCaptor#loopPacket}. */
@FunctionalInterface
public interface PacketReceiver {
    /** Called once per captured frame, on the thread that runs the loop. */
    void receivePacket(Packet packet);
}
