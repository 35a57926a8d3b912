package pakto;

/**
 * Receives the batches of {@link PaktoCaptor#loopBatch}: one call per batch,
 * on the thread that runs the loop.
 */
@FunctionalInterface
public interface BatchReceiver {
    /**
     * Called once per batch of one or more frames. The batch and its views
     * are reused: what the receiver keeps beyond this call it must copy.
     *
     * @param batch the frames read, {@link FrameBatch#size} of them
     */
    void receiveBatch(FrameBatch batch);
}
