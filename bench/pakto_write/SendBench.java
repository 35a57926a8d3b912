import pakto.NetworkInterface;
import pakto.PaktoCaptor;
import pakto.PaktoSender;
import pakto.packet.EthernetPacket;
import pakto.packet.UDPPacket;

/**
 * Frames per second through PaktoSender.sendPacket on a device, one UDP
 * packet object encoded anew for every frame: Ethernet 02:00:00:00:00:01 ->
 * 02:00:00:00:00:02 (a MAC that lo does not own, so the kernel drops it at
 * once), IPv4 127.0.0.1 -> 127.0.0.2, TTL 64, UDP 4242 -> 9, data bytes
 * 0, 1, 2, ... (low 8 bits).
 *   java SendBench IFACE COUNT DATA_BYTES   -> prints frames per second
 */
public final class SendBench {
    public static void main(String[] args) throws Exception {
        String device = args[0];
        long count = Long.parseLong(args[1]);
        UDPPacket u = new UDPPacket();
        EthernetPacket e = new EthernetPacket();
        e.dst_mac = new byte[] {2, 0, 0, 0, 0, 2};
        e.src_mac = new byte[] {2, 0, 0, 0, 0, 1};
        e.frametype = 0x0800;
        u.datalink = e;
        u.version = 4;
        u.hop_limit = 64;
        u.src_ip = new byte[] {127, 0, 0, 1};
        u.dst_ip = new byte[] {127, 0, 0, 2};
        u.src_port = 4242;
        u.dst_port = 9;
        u.data = new byte[Integer.parseInt(args[2])];
        for (int i = 0; i < u.data.length; i++) u.data[i] = (byte) i;
        NetworkInterface lo = null;
        for (NetworkInterface d : PaktoCaptor.getDeviceList()) if (d.name.equals(device)) lo = d;
        try (PaktoSender sender = PaktoSender.openDevice(lo)) {
            for (long i = 0; i < count / 10; i++) sender.sendPacket(u); // warm-up
            long start = System.nanoTime();
            for (long i = 0; i < count; i++) sender.sendPacket(u);
            double seconds = (System.nanoTime() - start) / 1e9;
            System.out.printf("%.0f%n", count / seconds);
        }
    }
}
