package pakto;

import java.io.IOException;
import java.io.InputStream;
import java.nio.ByteBuffer;
import java.util.Arrays;
import java.util.Collections;
import java.util.Map;
import java.util.WeakHashMap;

/**
 * One direction of one TCP stream of a captor, read through an engine of
 * its own. A captor serves one input in its life (READ), as an input takes
 * the frames it reads from any later one, and numbers streams from where it
 * began.
 */
final class StreamInput extends InputStream {
    private static final Map<PaktoCaptor, Boolean> READ = Collections.synchronizedMap(new WeakHashMap<>());

    private final PaktoCaptor captor;
    private final FrameBatch batch = new FrameBatch(256, 1 << 20);
    private final Conversations engine;
    private byte[] buffer = new byte[1 << 16];
    private int start;
    private int end;
    private boolean done;
    private boolean seen;
    private boolean closed;
    private final long wanted;

    StreamInput(PaktoCaptor captor, long wanted, int direction) {
        this.captor = captor;
        this.wanted = wanted;
        if (READ.putIfAbsent(captor, Boolean.TRUE) != null) {
            throw new IllegalStateException("a stream input has read this captor already; open the file again for another stream or direction");
        }
        engine = new Conversations(new ConversationListener() {
            @Override
            public void streamStarted(TcpStream stream) {
                if (stream.number() == wanted) seen = true;
            }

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
        if (closed) throw new IOException("the stream input is closed");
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
        if (start == end && !seen) throw new IOException("no TCP stream " + wanted + " in the capture");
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
        if (closed) return;
        closed = true;
        engine.close();
    }
}
