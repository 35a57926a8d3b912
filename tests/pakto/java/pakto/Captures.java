package pakto;

import java.io.IOException;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import pakto.packet.Packet;

/** The capture files that pakto_make_captures wrote for the tests. */
final class Captures {
    private Captures() {}

    static String path(String name) {
        return Path.of(System.getProperty("pakto.captures"), name).toString();
    }

    /** Every packet of a capture file, through loopPacket. */
    static List<Packet> read(String name) throws IOException {
        List<Packet> packets = new ArrayList<>();
        try (PaktoCaptor captor = PaktoCaptor.openFile(path(name))) {
            int result = captor.loopPacket(-1, packets::add);
            if (result != 0) throw new IOException("loopPacket returned " + result);
        }
        return packets;
    }

    static byte[] bytes(int... values) {
        byte[] b = new byte[values.length];
        for (int i = 0; i < values.length; i++) b[i] = (byte) values[i];
        return b;
    }

    static byte[] filled(int count, int first) {
        byte[] b = new byte[count];
        for (int i = 0; i < count; i++) b[i] = (byte) (first + i);
        return b;
    }

    static int length(byte[] b) {
        return b == null ? -1 : b.length;
    }
}
