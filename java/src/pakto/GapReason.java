package pakto;

/**
 * Why bytes of a TCP stream of {@link Conversations} are reported missing
 * ({@link ConversationListener#streamGap(TcpStream, int, long, GapReason)}).
 */
public enum GapReason {
    /** Not in the capture: the stream went on (FIN, RST, timeout, end) without them. */
    MISSING,
    /**
     * The connection's hold limit was reached ({@link ConversationSettings#heldPerStream},
     * or its receiver's window): the hole was skipped, and its bytes may still be in the
     * capture, later. A larger hold, or {@link ConversationSettings#placeAhead}, keeps them.
     */
    HOLD_LIMIT,
    /** The engine's total of held bytes was reached ({@link ConversationSettings#heldTotal}); as {@link #HOLD_LIMIT}. */
    HELD_TOTAL,
    /** Cut from their frame by the capture's snapshot length. */
    CUT;

    private static final GapReason[] BY_CODE = values();

    /** The reason of a native code 1 to 4. */
    static GapReason of(int code) {
        return code >= 1 && code <= BY_CODE.length ? BY_CODE[code - 1] : MISSING;
    }

    /**
     * The gap as a line for people, as tshark names bytes missing from a capture.
     *
     * @param bytes the gap's length
     * @return for example "[10 bytes missing in capture file]"
     */
    public String describe(long bytes) {
        switch (this) {
            case HOLD_LIMIT: return "[" + bytes + " bytes skipped: hold limit reached]";
            case HELD_TOTAL: return "[" + bytes + " bytes skipped: total hold limit reached]";
            case CUT: return "[" + bytes + " bytes cut by the snapshot length]";
            default: return "[" + bytes + " bytes missing in capture file]";
        }
    }
}
