package pakto;

import java.io.IOException;
import java.io.InputStream;
import java.nio.ByteBuffer;
import java.util.Arrays;

/** One direction of one TCP stream of a captor, read through an engine of its own. */
final class StreamInput extends InputStream {
    private final PaktoCaptor captor;
    private final FrameBatch batch = new FrameBatch(256, 1 << 20);
    private final Conversations engine;
    private byte[] buffer = new byte[1 << 16];
    private int start;
    private int end;
    private boolean done;

    StreamInput(PaktoCaptor captor, long wanted, int direction) {
        this.captor = captor;
        engine = new Conversations(new ConversationListener() {
            @Override
            public void streamData(TcpStream stream, int dir, ByteBuffer data) {
                if (stream.number() == wanted && dir == direction) append(data);
            }

            @Override
            public void streamEnded(TcpStream stream, EndReason reason) {
                if (stream.number() == wanted) done = true;
            }
        });
    }

    private void append(ByteBuffer data) {
        int n = data.remaining();
        if (end + n > buffer.length) {
            System.arraycopy(buffer, start, buffer, 0, end - start);
            end -= start;
            start = 0;
            if (end + n > buffer.length) buffer = Arrays.copyOf(buffer, Math.max(2 * buffer.length, end + n));
        }
        data.get(buffer, end, n);
        end += n;
    }

    /** Feeds batches until bytes are at hand or the stream or capture has ended. */
    private void fill() throws IOException {
        while (start == end && !done) {
            int n = captor.nextBatch(batch);
            if (n > 0) {
                engine.feed(batch);
            } else if (n == PaktoCaptor.BATCH_EOF || n == -2) {
                engine.finish();
                done = true;
            } else if (n == -1) {
                throw new IOException(captor.getErrorMessage());
            }
        }
    }

    @Override
    public int read() throws IOException {
        fill();
        return start == end ? -1 : buffer[start++] & 0xFF;
    }

    @Override
    public int read(byte[] b, int off, int len) throws IOException {
        java.util.Objects.checkFromIndexSize(off, len, b.length);
        if (len == 0) return 0;
        fill();
        if (start == end) return -1;
        int n = Math.min(len, end - start);
        System.arraycopy(buffer, start, b, off, n);
        start += n;
        return n;
    }

    @Override
    public int available() {
        return end - start;
    }

    @Override
    public void close() {
        engine.close();
    }
}
