import java.util.concurrent.atomic.AtomicLongArray;
import pakto.BatchReceiver;
import pakto.CaptorGroup;
import pakto.CaptureStatistics;
import pakto.FanoutMode;
import pakto.FrameBatch;
import pakto.FrameView;
import pakto.LiveOptions;
import pakto.PaktoCaptor;
import pakto.PaktoSender;
import pakto.packet.Packet;
import pakto.packet.UDPPacket;

/**
 * The two sides of the live benchmark on a veth pair.
 *
 *   java LiveBench send DEVICE FILE FRAMES THREADS
 *       sends the file's frames out of DEVICE, over and over, until FRAMES
 *       went out, through the batch sender on THREADS threads (each with a
 *       sender of its own); prints "SENT PPS"
 *   java LiveBench capture MODE DEVICE FRAMES BUFFER_BYTES
 *       captures on DEVICE until FRAMES arrived or none came for 1.5 s after
 *       the first; prints "ready" once open, then
 *       "CAPTURED RECEIVED DROPPED IFDROP SECONDS" (seconds from the first
 *       frame read to the last, to 20 ms)
 *       MODE: bulk (a receiver that reads addresses, ports and length of
 *       every frame), empty (one that looks at no frame), heavy1 (a hash over
 *       the payload besides, on one thread), fanout2 and fanout4 (the heavy
 *       receiver on 2 or 4 captors of a hash fan-out group), perframe
 *       (loopPacket, the fields of the typed objects); drain-MODE leaves the
 *       frames in the kernel's buffer until FRAMES have arrived and then
 *       reads them as fast as MODE's reader goes (SECONDS to 1 ms)
 */
public final class LiveBench {
    /** Bytes that the heavy receiver hashes per frame. */
    static final int HASHED = Integer.getInteger("live.hashed", 4096);
    static volatile long sink;

    public static void main(String[] args) throws Exception {
        if (args[0].equals("send")) {
            send(args[1], args[2], Long.parseLong(args[3]), Integer.parseInt(args[4]));
        } else {
            capture(args[1], args[2], Long.parseLong(args[3]), Integer.parseInt(args[4]));
        }
    }

    static void send(String device, String file, long frames, int threads) throws Exception {
        java.util.List<FrameBatch> batches = new java.util.ArrayList<>();
        try (PaktoCaptor c = PaktoCaptor.openFile(file)) {
            for (;;) {
                FrameBatch b = new FrameBatch(1024, 1024 * 600);
                if (c.nextBatch(b) <= 0) break;
                batches.add(b);
            }
        }
        // Each thread its own sender and its share of the frames, from its own place in the capture.
        Thread[] senders = new Thread[threads];
        long start = System.nanoTime();
        for (int t = 0; t < threads; t++) {
            final long share = frames / threads + (t < frames % threads ? 1 : 0);
            final int from = t * batches.size() / threads;
            senders[t] = new Thread(() -> {
                try (PaktoSender s = PaktoSender.openDevice(device)) {
                    long sent = 0;
                    for (int k = from; sent < share; k = (k + 1) % batches.size()) {
                        FrameBatch b = batches.get(k);
                        int n = (int) Math.min(b.size(), share - sent);
                        for (int done = 0; done < n; ) done += s.sendBatch(b, done, n - done);
                        sent += n;
                    }
                } catch (java.io.IOException e) {
                    throw new java.io.UncheckedIOException(e);
                }
            });
            senders[t].start();
        }
        for (Thread t : senders) t.join();
        double seconds = (System.nanoTime() - start) / 1e9;
        System.out.printf("%d %.0f%n", frames, frames / seconds);
    }

    /** Addresses, ports and length of a frame, folded so that nothing is optimised away. */
    static long light(FrameView v) {
        return v.ipv4Source() * 31L + v.ipv4Destination() + (v.sourcePort() << 16) + v.destinationPort() + v.wireLength();
    }

    /** FNV-1a over the payload, repeated until HASHED bytes went through it: the same work for every frame size. */
    static long heavy(FrameView v) {
        java.nio.ByteBuffer p = v.payload();
        int h = 0x811c9dc5;
        int length = p.limit() - p.position();
        for (int done = 0; length > 0 && done < HASHED; done += length) {
            for (int i = p.position(); i < p.limit(); i++) h = (h ^ p.get(i)) * 0x01000193;
        }
        return light(v) + h;
    }

    static BatchReceiver receiver(String mode, AtomicLongArray counts, int index) {
        return switch (mode) {
            case "empty" -> batch -> counts.lazySet(index, counts.get(index) + batch.size());
            case "bulk" -> batch -> {
                long s = 0;
                for (int i = 0; i < batch.size(); i++) s += light(batch.get(i));
                sink = s;
                counts.lazySet(index, counts.get(index) + batch.size());
            };
            default -> batch -> {
                long s = 0;
                for (int i = 0; i < batch.size(); i++) s += heavy(batch.get(i));
                sink = s;
                counts.lazySet(index, counts.get(index) + batch.size());
            };
        };
    }

    static long sum(AtomicLongArray a) {
        long s = 0;
        for (int i = 0; i < a.length(); i++) s += a.get(i);
        return s;
    }

    static void capture(String mode, String device, long frames, int bufferBytes) throws Exception {
        // Drain: the frames are left in the kernel's ring until all have
        // arrived, then read as fast as the reader goes.
        boolean drain = mode.startsWith("drain-");
        if (drain) mode = mode.substring(6);
        // Draining, the kernel hands over its last, part-filled block of
        // frames after 10 ms, before the reading starts.
        LiveOptions options = new LiveOptions(device).bufferBytes(bufferBytes).timeoutMs(drain ? 10 : 1000);
        int captors = mode.startsWith("fanout") ? Integer.parseInt(mode.substring(6)) : 1;
        AtomicLongArray counts = new AtomicLongArray(captors);
        CaptorGroup group = null;
        PaktoCaptor single = null;
        if (captors > 1) {
            group = CaptorGroup.open(options, captors, FanoutMode.HASH, true);
        } else {
            single = PaktoCaptor.openLive(options);
        }
        System.out.println("ready");
        System.out.flush();
        if (drain) {
            for (long end = System.nanoTime() + 60_000_000_000L; single.statistics().received() < frames && System.nanoTime() < end; ) {
                Thread.sleep(5);
            }
            Thread.sleep(100);
        }
        final PaktoCaptor one = single;
        final CaptorGroup many = group;
        final int tick = drain ? 1 : 20;
        long[] first = {0}, lastChange = {0};
        Thread watch = new Thread(() -> {
            long last = -1, changed = System.nanoTime();
            for (;;) {
                try {
                    Thread.sleep(tick);
                } catch (InterruptedException e) {
                    return;
                }
                long now = sum(counts);
                if (now != last) {
                    if (last <= 0 && now > 0) first[0] = System.nanoTime();
                    last = now;
                    changed = System.nanoTime();
                    lastChange[0] = changed;
                }
                boolean idle = now > 0 ? System.nanoTime() - changed > (drain ? 300_000_000L : 1_500_000_000L)
                        : System.nanoTime() - changed > 60_000_000_000L;
                if (now >= frames || idle) {
                    try {
                        if (many != null) many.stop();
                        else one.breakLoop();
                    } catch (InterruptedException e) {
                        return;
                    }
                    return;
                }
            }
        });
        watch.start();
        if (many != null) {
            BatchReceiver[] rs = new BatchReceiver[captors];
            for (int i = 0; i < captors; i++) rs[i] = receiver(mode, counts, i);
            many.start(i -> rs[i]);
        } else if (mode.equals("perframe")) {
            long[] s = {0};
            one.loopPacket(-1, p -> {
                UDPPacket u = (UDPPacket) p;
                s[0] += u.src_ip[3] * 31L + u.dst_ip[3] + (u.src_port << 16) + u.dst_port + u.len;
                counts.lazySet(0, counts.get(0) + 1);
            });
            sink = s[0];
        } else {
            one.loopBatch(-1, new FrameBatch(1024, 4 << 20), receiver(mode, counts, 0));
        }
        watch.join();
        // From the first frame seen to the last: how long the reader took.
        double seconds = (lastChange[0] - first[0]) / 1e9;
        CaptureStatistics st = many != null ? many.statistics() : one.statistics();
        System.out.printf("%d %d %d %d %.4f%n", sum(counts), st.received(), st.droppedByKernel(), st.droppedByInterface(), seconds);
        if (many != null) many.close();
        else one.close();
    }
}
