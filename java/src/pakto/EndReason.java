package pakto;

/**
 * Why a TCP stream or a flow of {@link Conversations} ended.
 */
public enum EndReason {
    /** Both sides sent FIN, and every byte before each FIN was delivered (or reported as a gap). */
    FIN,
    /** A reset (RST) from either side. */
    RST,
    /** No frame for the idle timeout ({@link ConversationSettings#idleTimeout}), in capture time. */
    IDLE,
    /** The flow table was full and this flow was the least recently active one. */
    EVICTED,
    /** The end of the capture: {@link Conversations#finish}. */
    CAPTURE,
    /** A new SYN on the same addresses and ports began a new stream. */
    REUSED,
    /**
     * Flows only: the flow has been open for the active timeout
     * ({@link ConversationSettings#activeTimeout}); its record so far is
     * issued and counting starts again (a TCP stream goes on).
     */
    ACTIVE;

    private static final EndReason[] BY_CODE = values();

    /** The reason of a native code 1 to 7. */
    static EndReason of(int code) {
        return code >= 1 && code <= BY_CODE.length ? BY_CODE[code - 1] : CAPTURE;
    }
}
