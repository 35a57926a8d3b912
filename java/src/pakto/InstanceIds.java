package pakto;

import java.io.IOException;
import java.lang.ref.Cleaner;

/**
 * The IDs of the native instance table, shared by captors and senders: 0 to
 * 254, each held by at most one open object and free again after its close,
 * or once the object has become unreachable without a close.
 */
final class InstanceIds {
    /** Entries of the native table; IDs run from 0 to COUNT - 1. */
    static final int COUNT = 255;

    private static final boolean[] used = new boolean[COUNT];
    private static final Cleaner cleaner = Cleaner.create();

    private InstanceIds() {}

    /** Takes the lowest free ID. */
    static synchronized int acquire() throws IOException {
        for (int id = 0; id < COUNT; id++) {
            if (!used[id]) {
                used[id] = true;
                return id;
            }
        }
        throw new IOException("All " + COUNT + " Pakto instances are in use; close one first.");
    }

    /** Gives an ID back; out-of-range or free IDs are ignored. */
    static synchronized void release(int id) {
        if (id >= 0 && id < COUNT) used[id] = false;
    }

    /**
     * Runs close and then gives the ID back, exactly once: when the returned
     * cleanable is cleaned, or after owner has become unreachable. close must
     * not refer to owner, or owner never becomes unreachable.
     */
    static Cleaner.Cleanable releaseWhenUnreachable(Object owner, int id, Runnable close) {
        return whenUnreachable(owner, () -> {
            try {
                close.run();
            } finally {
                release(id);
            }
        });
    }

    /**
     * Runs action once: when the returned cleanable is cleaned, or after
     * owner has become unreachable. action must not refer to owner.
     */
    static Cleaner.Cleanable whenUnreachable(Object owner, Runnable action) {
        return cleaner.register(owner, action);
    }
}
