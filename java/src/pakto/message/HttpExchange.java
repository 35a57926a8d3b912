package pakto.message;

import java.io.ByteArrayInputStream;
import java.io.InputStream;
import java.nio.ByteBuffer;
import java.time.Instant;
import java.util.List;

/**
 * One HTTP/1.x request and its response, paired on their connection:
 * keep-alive and pipelined exchanges one after another in request order,
 * interim 1xx responses left out. Bodies come decoded: without chunking,
 * and without a gzip or deflate content encoding; up to the body bound
 * ({@link pakto.ConversationSettings#maxBody}) their bytes are kept.
 *
 * <h2>Every request line with its status and response time</h2>
 * <pre>{@code
 * import java.time.Duration;
 * import pakto.ConversationSettings;
 * import pakto.Conversations;
 * import pakto.PaktoCaptor;
 * import pakto.message.HttpExchange;
 * import pakto.message.MessageListener;
 * import pakto.message.Messages;
 *
 * public final class HttpLines {
 *     public static void main(String[] args) throws Exception {
 *         MessageListener print = new MessageListener() {
 *             @Override
 *             public void http(HttpExchange x) {
 *                 String took = !x.hasResponse() ? "no response"
 *                         : !x.hasRequest() ? "no request seen"
 *                         : Duration.between(x.requestTime(), x.responseTime()).toMillis() + " ms";
 *                 System.out.println(x.method() + " " + x.uri() + " " + x.requestVersion() + " -> "
 *                         + x.status() + " " + x.responseBodyBytes() + " bytes, " + took);
 *             }
 *         };
 *         try (PaktoCaptor captor = PaktoCaptor.openFile(args[0]);
 *              Conversations engine = new Conversations(new Messages(print),
 *                      new ConversationSettings().messages(ConversationSettings.HTTP))) {
 *             if (engine.run(captor) == -1) System.err.println(captor.getErrorMessage());
 *         }
 *     }
 * }
 * }</pre>
 *
 * @param stream the TCP stream number, as {@link pakto.TcpStream#number}
 * @param index the exchange's number on its connection, 0, 1, ...
 * @param client the client's address (the sender of the request)
 * @param clientPort its port
 * @param server the server's address
 * @param serverPort its port
 * @param requestTime capture time of the frame that ended the request's headers, or null
 *     when the request was not seen (a connection picked up between a request and its
 *     response, or a response that follows no request)
 * @param method the request method, or null when the request was not seen
 * @param uri the request target as on the wire, or null when the request was not seen
 * @param requestVersion "HTTP/1.1" or "HTTP/1.0", or null when the request was not seen
 * @param requestHeaders the request's header fields, in wire order
 * @param requestBody the request body as far as kept, read-only
 * @param requestBodyBytes the request body's decoded length (also past the bound)
 * @param requestFlags {@link #TRUNCATED}, {@link #ABORTED}, {@link #DECODE_ERROR}, {@link #UNDECODED} ORed
 * @param responseTime capture time of the frame that ended the response's headers, or null
 * @param status the status code, or -1 when no response was seen
 * @param reason the reason phrase, or null
 * @param responseVersion the response's version, or null
 * @param responseHeaders the response's header fields (empty when none)
 * @param responseBody the response body as far as kept (decoded), read-only
 * @param responseBodyBytes the response body's decoded length (also past the bound)
 * @param responseFlags as {@code requestFlags}
 */
public record HttpExchange(long stream, int index, String client, int clientPort, String server, int serverPort,
                           Instant requestTime, String method, String uri, String requestVersion,
                           List<HttpHeader> requestHeaders, ByteBuffer requestBody, long requestBodyBytes,
                           int requestFlags, Instant responseTime, int status, String reason,
                           String responseVersion, List<HttpHeader> responseHeaders, ByteBuffer responseBody,
                           long responseBodyBytes, int responseFlags) {
    /** A body flag: longer than the body bound; only its first bytes are kept. */
    public static final int TRUNCATED = FieldReader.messageConstant("HTTP_BODY_TRUNCATED");
    /** A body flag: cut short by a gap, a malformed chunk or the end of the stream. */
    public static final int ABORTED = FieldReader.messageConstant("HTTP_BODY_ABORTED");
    /** A body flag: its content encoding failed to decode; the bytes until then are kept. */
    public static final int DECODE_ERROR = FieldReader.messageConstant("HTTP_BODY_DECODE_ERROR");
    /** A body flag: a content encoding other than gzip and deflate; the bytes as sent. */
    public static final int UNDECODED = FieldReader.messageConstant("HTTP_BODY_UNDECODED");

    /**
     * Whether the request was seen.
     *
     * @return true when {@link #requestTime} and the request line are known
     */
    public boolean hasRequest() {
        return requestTime != null;
    }

    /**
     * Whether a response was seen.
     *
     * @return true when {@link #status} is a status code
     */
    public boolean hasResponse() {
        return status >= 0;
    }

    /**
     * The first request header of a name.
     *
     * @param name the field name, in any case
     * @return its value, or null
     */
    public String requestHeader(String name) {
        return header(requestHeaders, name);
    }

    /**
     * The first response header of a name.
     *
     * @param name the field name, in any case
     * @return its value, or null
     */
    public String responseHeader(String name) {
        return header(responseHeaders, name);
    }

    /**
     * The decoded response body as far as kept, as a stream.
     *
     * @return a new input stream over {@link #responseBody}
     */
    public InputStream responseBodyStream() {
        ByteBuffer b = responseBody.duplicate();
        byte[] bytes = new byte[b.remaining()];
        b.get(bytes);
        return new ByteArrayInputStream(bytes);
    }

    private static String header(List<HttpHeader> headers, String name) {
        if (headers instanceof HeaderList) return ((HeaderList) headers).value(name);
        for (HttpHeader h : headers) {
            if (h.name().equalsIgnoreCase(name)) return h.value();
        }
        return null;
    }
}
