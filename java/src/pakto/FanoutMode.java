package pakto;

/** How a {@link CaptorGroup} spreads the frames of its interface over its captors. */
public enum FanoutMode {
    /**
     * By a hash of the addresses and ports that is the same for both
     * directions: all frames of a connection reach the same captor.
     */
    HASH,
    /** Round robin, frame by frame. */
    LOAD_BALANCE,
    /** By the processor that received the frame. */
    CPU
}
