import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Path;
import pakto.FrameBatch;
import pakto.NetworkInterface;
import pakto.PaktoCaptor;
import pakto.PaktoSender;
import pakto.packet.EthernetPacket;
import pakto.packet.Packet;
import pakto.packet.UDPPacket;

/**
 * Frames per second through PaktoSender.sendPacket on a device, one UDP
 * packet object encoded anew for every frame: Ethernet 02:00:00:00:00:01 ->
 * 02:00:00:00:00:02 (a MAC that lo does not own, so the kernel drops it at
 * once), IPv4 127.0.0.1 -> 127.0.0.2, TTL 64, UDP 4242 -> 9, data bytes
 * 0, 1, 2, ... (low 8 bits). MODE "single" (the default) sends one packet
 * per sendPacket call; "packets" sends arrays of BATCH references to it with
 * sendPackets (each encoded anew); "frames" sends a FrameBatch of BATCH copies
 * of its frame, as captured from a file, with sendBatch; "frame" sends the
 * frames of that batch one per sendBatch call (a native call per frame with
 * nothing to encode).
 *   java SendBench IFACE COUNT DATA_BYTES [MODE]   -> prints frames per second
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
        String mode = args.length > 3 ? args[3] : "single";
        try (PaktoSender sender = PaktoSender.openDevice(lo)) {
            Runnable pass;
            if (mode.equals("single")) {
                pass = () -> send(() -> sender.sendPacket(u));
            } else if (mode.equals("packets")) {
                Packet[] packets = new Packet[BATCH];
                java.util.Arrays.fill(packets, u);
                pass = () -> send(() -> sendAll(sender, packets));
            } else if (mode.equals("frames")) {
                FrameBatch batch = batchOf(u, lo.name);
                pass = () -> send(() -> sendAll(sender, batch));
            } else {
                FrameBatch batch = batchOf(u, lo.name);
                pass = () -> send(() -> {
                    for (int i = 0; i < BATCH; i++) sender.sendBatch(batch, i, 1);
                });
            }
            int per = mode.equals("single") ? 1 : BATCH;
            for (long sent = 0; sent < count / 10; sent += per) pass.run(); // warm-up
            long sent = 0;
            long start = System.nanoTime();
            for (; sent < count; sent += per) pass.run();
            double seconds = (System.nanoTime() - start) / 1e9;
            System.out.printf("%.0f%n", sent / seconds);
        }
    }

    /** Frames per batch call. */
    static final int BATCH = 64;

    interface Send {
        void run() throws Exception;
    }

    static void send(Send s) {
        try {
            s.run();
        } catch (Exception e) {
            throw new IllegalStateException(e);
        }
    }

    static void sendAll(PaktoSender sender, Packet[] packets) throws Exception {
        for (int done = 0; done < packets.length; ) done += sender.sendPackets(packets, done, packets.length - done);
    }

    static void sendAll(PaktoSender sender, FrameBatch batch) throws Exception {
        for (int done = 0; done < batch.size(); ) done += sender.sendBatch(batch, done, batch.size() - done);
    }

    /**
     * A batch of BATCH copies of the packet's frame: the frame is captured
     * once as the sender sends it, written BATCH times to a capture file,
     * and read back.
     */
    static FrameBatch batchOf(UDPPacket u, String device) throws Exception {
        byte[] frame;
        try (PaktoCaptor captor = PaktoCaptor.openDevice(device, 65535, false, 100);
                PaktoSender once = PaktoSender.openDevice(device)) {
            captor.setFilter("ether src 02:00:00:00:00:01", true);
            once.sendPacket(u);
            FrameBatch one = new FrameBatch(1, 65535);
            while (captor.nextBatch(one) < 1) once.sendPacket(u);
            frame = new byte[one.get(0).storedLength()];
            for (int i = 0; i < frame.length; i++) frame[i] = (byte) one.get(0).byteAt(i);
        }
        ByteBuffer file = ByteBuffer.allocate(24 + BATCH * (16 + frame.length)).order(ByteOrder.LITTLE_ENDIAN);
        file.putInt(0xa1b2c3d4).putShort((short) 2).putShort((short) 4).putInt(0).putInt(0).putInt(65535).putInt(1);
        for (int i = 0; i < BATCH; i++) file.putInt(0).putInt(i).putInt(frame.length).putInt(frame.length).put(frame);
        Path path = Files.createTempFile("sendbench", ".pcap");
        try {
            Files.write(path, file.array());
            FrameBatch batch = new FrameBatch(BATCH, BATCH * frame.length);
            try (PaktoCaptor captor = PaktoCaptor.openFile(path.toString())) {
                if (captor.nextBatch(batch) != BATCH) throw new IllegalStateException("short batch");
            }
            return batch;
        } finally {
            Files.delete(path);
        }
    }
}
