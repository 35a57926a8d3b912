package pakto;

import java.io.InputStream;

/**
 * Writes one direction of one TCP stream of a capture file to standard
 * output through Conversations.openStream: StreamCat FILE STREAM DIRECTION.
 */
public final class StreamCat {
    private StreamCat() {}

    public static void main(String[] args) throws Exception {
        try (PaktoCaptor captor = PaktoCaptor.openFile(args[0]);
             InputStream in = Conversations.openStream(captor, Long.parseLong(args[1]), Integer.parseInt(args[2]))) {
            in.transferTo(System.out);
        }
        System.out.flush();
    }
}
