import pakto.PaktoCaptor;
import pakto.PaktoWriter;
import pakto.packet.Packet;

/**
 * Records per second through PaktoWriter.writePacket, over the packets of
 * bench_records.h (54 header bytes plus data), with the link type of an
 * (empty) Ethernet capture file.
 *   java WriteBench CAPTURE_FILE OUTFILE COUNT   -> prints records per second
 */
public final class WriteBench {
    static final int RECORDS = 64;

    static int length(int i) {
        return 60 + (i * 1454) / (RECORDS - 1);
    }

    public static void main(String[] args) throws Exception {
        long count = Long.parseLong(args[2]);
        Packet[] packets = new Packet[RECORDS];
        for (int i = 0; i < RECORDS; i++) {
            int length = length(i);
            byte[] frame = new byte[length];
            for (int k = 0; k < length; k++) frame[k] = (byte) (k * 7 + i);
            Packet p = new Packet();
            p.setPacketValue(1700000000 + i, i, length, length);
            p.header = java.util.Arrays.copyOf(frame, 54);
            p.data = java.util.Arrays.copyOfRange(frame, 54, length);
            packets[i] = p;
        }
        try (PaktoCaptor captor = PaktoCaptor.openFile(args[0]);
                PaktoWriter writer = PaktoWriter.openDumpFile(captor, args[1])) {
            for (long i = 0; i < count / 10; i++) writer.writePacket(packets[(int) (i % RECORDS)]); // warm-up
            long start = System.nanoTime();
            for (long i = 0; i < count; i++) writer.writePacket(packets[(int) (i % RECORDS)]);
            double seconds = (System.nanoTime() - start) / 1e9;
            System.out.printf("%.0f%n", count / seconds);
        }
    }
}
