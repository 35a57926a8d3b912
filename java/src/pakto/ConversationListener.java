package pakto;

import java.nio.ByteBuffer;

/**
 * Receives what a {@link Conversations} engine finds, on the thread that
 * feeds it, in the order it happens in the capture. Every method does
 * nothing by default. The buffers and the {@link FlowRecord} handed over are
 * views of the engine's reused event buffer, valid during the call only:
 * what a listener keeps it copies. An exception of a listener reaches the
 * caller of {@link Conversations#feed}; the engine's state stays whole, but
 * the events of that native call after the one that failed are not
 * delivered, and the batch's frames not yet fed stay unfed. During each
 * call about a stream, its {@link TcpStream#eventSeconds},
 * {@link TcpStream#eventNanos} and {@link TcpStream#eventOffset} describe
 * the event.
 */
public interface ConversationListener {
    /**
     * A TCP stream begins: the first frame of a connection (with or without
     * its SYN) was fed.
     *
     * @param stream the stream, the same object for all its later calls
     */
    default void streamStarted(TcpStream stream) {}

    /**
     * Bytes of a stream, next in sequence order in their direction (with
     * {@link ConversationSettings#placeAhead}: in the order they came, at
     * {@link TcpStream#eventOffset}). {@link TcpStream#eventSeconds} and
     * {@link TcpStream#eventNanos} give the time of the frame that
     * delivered them: the frame that carried them, or the one that filled
     * the hole before them.
     *
     * @param stream the stream
     * @param direction {@link TcpStream#A_TO_B} or {@link TcpStream#B_TO_A}
     * @param data the bytes, from its position to its limit; a read-only view
     *     valid during this call
     */
    default void streamData(TcpStream stream, int direction, ByteBuffer data) {}

    /**
     * Bytes of a stream that will not come (lost before the capture, or
     * given up on at a bound, a reset, a timeout or the end): the stream goes
     * on after them. Called by the default of
     * {@link #streamGap(TcpStream, int, long, GapReason)}, which also names
     * the reason.
     *
     * @param stream the stream
     * @param direction {@link TcpStream#A_TO_B} or {@link TcpStream#B_TO_A}
     * @param bytes how many bytes are missing
     */
    default void streamGap(TcpStream stream, int direction, long bytes) {}

    /**
     * Bytes of a stream that will not come, with the reason: the engine
     * calls this method, which by default calls
     * {@link #streamGap(TcpStream, int, long)}.
     * {@link TcpStream#eventOffset} is the gap's stream offset.
     *
     * @param stream the stream
     * @param direction {@link TcpStream#A_TO_B} or {@link TcpStream#B_TO_A}
     * @param bytes how many bytes are missing
     * @param reason why they are reported missing
     */
    default void streamGap(TcpStream stream, int direction, long bytes, GapReason reason) {
        streamGap(stream, direction, bytes);
    }

    /**
     * A stream ends; no more calls come for it.
     *
     * @param stream the stream
     * @param reason why it ended
     */
    default void streamEnded(TcpStream stream, EndReason reason) {}

    /**
     * A flow leaves the table (or, at the active timeout, issues its record
     * so far).
     *
     * @param flow the flow's record: a reused view valid during this call
     *     ({@link FlowRecord#copy} keeps it)
     */
    default void flowEnded(FlowRecord flow) {}

    /**
     * An application message that the engine's analysers decoded
     * ({@link ConversationSettings#messages}), in its raw form: the kind and
     * the fields as the native analysers write them. {@code
     * pakto.message.Messages} reads them into HTTP exchanges, DNS messages
     * and TLS handshakes; most programs use that instead.
     *
     * @param stream the TCP stream that carried it, or null for a UDP datagram
     * @param direction {@link TcpStream#A_TO_B} or {@link TcpStream#B_TO_A}
     *     (for UDP: of the datagram's flow)
     * @param kind the message kind
     * @param seconds capture time of the frame that completed it, seconds
     * @param nanos and nanoseconds
     * @param fields the fields, in native byte order; a read-only view valid
     *     during this call
     */
    default void message(TcpStream stream, int direction, int kind, long seconds, int nanos, ByteBuffer fields) {}
}
