package pakto;

import java.io.IOException;
import java.util.ArrayList;
import java.util.List;
import java.util.function.IntFunction;

/**
 * Several captors on one interface that share its frames: their sockets
 * form one Linux {@code PACKET_FANOUT} group, in which the kernel hands each
 * frame to one captor only, chosen by the {@link FanoutMode}. Each captor is
 * read on a thread of its own through the bulk path ({@link
 * PaktoCaptor#loopBatch}), from {@link #start} until {@link #stop}.
 *
 * <pre>{@code
 * try (CaptorGroup g = CaptorGroup.open(new LiveOptions("eth0").bufferBytes(32 << 20), 4, FanoutMode.HASH, true)) {
 *     g.start(i -> batch -> count[i] += batch.size());
 *     Thread.sleep(10_000);
 *     g.stop();
 *     System.out.println(g.statistics());
 * }
 * }</pre>
 *
 * Frames that arrive while the group is being opened, before every captor
 * has joined it, may reach more than one captor. With {@link
 * FanoutMode#HASH} all frames of a connection (both directions) reach the
 * same captor, so that per-connection state can live in that captor's
 * receiver without locks; the defragment flag has the kernel reassemble IP
 * fragments first, so that they are not spread apart.
 *
 * <h2>TCP streams and flows of a busy link</h2>
 * One {@link Conversations} engine per captor, each fed on its captor's
 * thread, with a listener of its own (listeners of different engines run at
 * the same time). Only {@link FanoutMode#HASH} keeps both directions of a
 * connection on one captor: {@link FanoutMode#LOAD_BALANCE} (frame by
 * frame) and {@link FanoutMode#CPU} (by the processor that handled each
 * frame) split a connection's frames over captors, and each engine would see
 * pieces of it, full of gaps. Each engine numbers its own streams from 0.
 * <pre>{@code
 * Conversations[] engines = new Conversations[4];
 * try {
 *     for (int i = 0; i < engines.length; i++) engines[i] = new Conversations(new MyListener(i));
 *     try (CaptorGroup g = CaptorGroup.open(new LiveOptions("eth0"), engines.length, FanoutMode.HASH, true)) {
 *         g.start(i -> engines[i]::feed);
 *         Thread.sleep(10_000);
 *         g.stop();  // the captors' threads have ended: the engines are this thread's now
 *         for (Conversations c : engines) c.finish();  // streams still open end (EndReason.CAPTURE)
 *     }
 * } finally {
 *     // After the group has stopped or closed: until then a captor's thread may be inside feed.
 *     for (Conversations c : engines) if (c != null) c.close();
 * }
 * }</pre>
 */
public final class CaptorGroup implements AutoCloseable {
    /** Frames and data bytes of each captor's batch when start is not told otherwise. */
    static final int BATCH_FRAMES = 1024, BATCH_BYTES = 4 << 20;

    private final List<PaktoCaptor> captors;
    private final int id;
    private final List<Thread> threads = new ArrayList<>();
    private final int[] results;
    private volatile Throwable failure;
    private boolean closed;

    private CaptorGroup(List<PaktoCaptor> captors, int id) {
        this.captors = captors;
        this.id = id;
        results = new int[captors.size()];
    }

    /**
     * Opens {@code count} captors with the same settings and joins them into
     * a new fan-out group.
     *
     * @param options the device and settings of every captor
     * @param count the captors, 1 or more
     * @param mode how the kernel spreads the frames
     * @param defragment whether the kernel reassembles IP fragments before
     *     it chooses a captor
     * @return the open group, not yet started
     * @throws IOException with the library's or the kernel's reason when a
     *     captor cannot be opened or cannot join; none stays open then
     * @throws IllegalArgumentException when count is below 1 or mode null
     */
    public static CaptorGroup open(LiveOptions options, int count, FanoutMode mode, boolean defragment)
            throws IOException {
        if (count < 1) throw new IllegalArgumentException("captor count " + count + ": must be 1 or more");
        if (mode == null) throw new IllegalArgumentException("fan-out mode null");
        List<PaktoCaptor> opened = new ArrayList<>();
        try {
            int id = -1;
            for (int i = 0; i < count; i++) {
                PaktoCaptor c = PaktoCaptor.openLive(options);
                opened.add(c);
                id = c.joinFanout(id, mode, defragment);
            }
            return new CaptorGroup(List.copyOf(opened), id);
        } catch (IOException | RuntimeException e) {
            for (PaktoCaptor c : opened) c.close();
            throw e;
        }
    }

    /**
     * The captors of the group.
     *
     * @return them, in the order of the receivers' indexes
     */
    public List<PaktoCaptor> captors() {
        return captors;
    }

    /**
     * The kernel's id of the fan-out group.
     *
     * @return 0 to 65535
     */
    public int id() {
        return id;
    }

    /**
     * Starts one thread per captor, with batches of 1024 frames and 4 MiB:
     * see {@link #start(IntFunction, int, int)}.
     *
     * @param receivers the receiver of each captor, by its index
     * @throws IllegalStateException when started before or closed
     */
    public void start(IntFunction<BatchReceiver> receivers) {
        start(receivers, BATCH_FRAMES, BATCH_BYTES);
    }

    /**
     * Starts one thread per captor; each reads batches with {@link
     * PaktoCaptor#loopBatch} and hands them to the receiver made for its
     * captor's index. A receiver is called on its own captor's thread only.
     *
     * @param receivers the receiver of each captor, by its index (0 to size - 1)
     * @param batchFrames frames of each captor's batch
     * @param batchBytes data bytes of each captor's batch
     * @throws IllegalStateException when started before or closed
     */
    public synchronized void start(IntFunction<BatchReceiver> receivers, int batchFrames, int batchBytes) {
        if (closed) throw new IllegalStateException("CaptorGroup is closed.");
        if (!threads.isEmpty()) throw new IllegalStateException("CaptorGroup has been started.");
        for (int i = 0; i < captors.size(); i++) {
            final int index = i;
            final PaktoCaptor captor = captors.get(i);
            final BatchReceiver receiver = receivers.apply(i);
            final FrameBatch batch = new FrameBatch(batchFrames, batchBytes);
            Thread t = new Thread(() -> {
                try {
                    results[index] = captor.loopBatch(-1, batch, receiver);
                } catch (Throwable e) {
                    if (failure == null) failure = e;
                }
            }, "pakto-fanout-" + id + "-" + i);
            threads.add(t);
        }
        for (Thread t : threads) t.start();
    }

    /**
     * Ends every captor's loop ({@link PaktoCaptor#breakLoop}) and waits for
     * the threads; may be called from any thread. Nothing happens when the
     * group was not started or is closed; a group once stopped cannot start
     * again.
     *
     * @throws InterruptedException when interrupted while waiting
     * @throws RuntimeException the first exception a receiver threw (an
     *     Error is thrown as it is)
     */
    public void stop() throws InterruptedException {
        List<Thread> running;
        synchronized (this) {
            // Not started: a break now would end the first read of start at once.
            if (closed || threads.isEmpty()) return;
            running = List.copyOf(threads);
        }
        for (PaktoCaptor c : captors) c.breakLoop();
        for (Thread t : running) t.join();
        Throwable f = failure;
        failure = null;
        if (f instanceof RuntimeException r) throw r;
        if (f instanceof Error e) throw e;
    }

    /**
     * What each captor's loop returned: -2 after {@link #stop}, -1 after an
     * error (the reason in that captor's {@link PaktoCaptor#getErrorMessage}).
     *
     * @param index the captor
     * @return the result; 0 while it runs or before start
     */
    public int result(int index) {
        return results[index];
    }

    /**
     * The counters of all captors added up; may be read while the group runs.
     *
     * @return the sums
     * @throws IOException with the library's reason when a captor has none
     * @throws IllegalStateException when the group is closed
     */
    public CaptureStatistics statistics() throws IOException {
        if (closed) throw new IllegalStateException("CaptorGroup is closed.");
        CaptureStatistics sum = new CaptureStatistics(0, 0, 0);
        for (PaktoCaptor c : captors) sum = sum.plus(c.statistics());
        return sum;
    }

    /**
     * Stops the group and closes every captor; closing twice does nothing.
     * A receiver's exception that stop would throw is dropped here.
     */
    @Override
    public void close() {
        synchronized (this) {
            if (closed) return;
            closed = true;
        }
        boolean interrupted = false;
        if (!threads.isEmpty()) {
            for (PaktoCaptor c : captors) c.breakLoop();
        }
        for (Thread t : threads) {
            while (t.isAlive()) {
                try {
                    t.join();
                } catch (InterruptedException e) {
                    interrupted = true;
                }
            }
        }
        for (PaktoCaptor c : captors) c.close();
        if (interrupted) Thread.currentThread().interrupt();
    }
}
