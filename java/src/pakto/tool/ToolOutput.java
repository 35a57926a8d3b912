package pakto.tool;

import java.io.BufferedWriter;
import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.FilterOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.io.OutputStreamWriter;
import java.io.Writer;
import java.nio.charset.StandardCharsets;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

/**
 * What the packet tools share about their output and their end: standard
 * output as a writer whose failures reach the caller (System.out swallows
 * them, and the JVM ignores SIGPIPE), and Ctrl-C as a request to stop that
 * lets the tool finish its output first.
 */
final class ToolOutput {
    private ToolOutput() {}

    /** The handle of {@link #onInterrupt}: closing it lets a waiting Ctrl-C finish the JVM. */
    interface Interrupt extends AutoCloseable {
        @Override
        void close();
    }

    /**
     * Standard output, buffered, in UTF-8. Every write or flush throws the
     * IOException of a failed write, its message starting "standard output: ",
     * so a tool stops at the first one and can name it.
     *
     * @return a new writer on file descriptor 1
     */
    static Writer stdout() {
        OutputStream named = new FilterOutputStream(new FileOutputStream(FileDescriptor.out)) {
            @Override
            public void write(byte[] b, int off, int len) throws IOException {
                try {
                    out.write(b, off, len);
                } catch (IOException e) {
                    throw new IOException("standard output: " + e.getMessage(), e);
                }
            }
        };
        return new BufferedWriter(new OutputStreamWriter(named, StandardCharsets.UTF_8), 1 << 16);
    }

    /**
     * Whether a write failed because the reader has gone (head, a closed
     * pager): the end a tool takes quietly, as tcpdump does under a pipe.
     *
     * @param e the failure of a write
     * @return true for a closed pipe
     */
    static boolean closedPipe(IOException e) {
        String m = e.getMessage();
        return m != null && m.contains("Broken pipe");
    }

    /**
     * Ctrl-C (and any other orderly JVM shutdown) calls {@code stop} and then
     * waits, up to five seconds, until the returned handle is closed: the tool
     * ends its loop, prints what it has, and closes the handle.
     *
     * @param stop what ends the tool's loop, called on the shutdown thread
     * @return the handle; close it once the loop has returned
     */
    static Interrupt onInterrupt(Runnable stop) {
        CountDownLatch done = new CountDownLatch(1);
        Thread hook = new Thread(() -> {
            stop.run();
            try {
                done.await(5, TimeUnit.SECONDS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        });
        Runtime.getRuntime().addShutdownHook(hook);
        return () -> {
            done.countDown();
            try {
                Runtime.getRuntime().removeShutdownHook(hook);
            } catch (IllegalStateException e) {
                // shutting down: the hook is running and now returns
            }
        };
    }
}
