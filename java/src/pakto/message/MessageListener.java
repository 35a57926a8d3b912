package pakto.message;

/**
 * Receives the application messages that {@link Messages} reads from a
 * {@link pakto.Conversations} engine, on the thread that feeds it. Every
 * method does nothing by default. The objects are the listener's to keep.
 */
public interface MessageListener {
    /**
     * An HTTP exchange: when its response has ended, or when its
     * connection ended without one; in request order per connection.
     *
     * @param exchange the request and its response
     */
    default void http(HttpExchange exchange) {}

    /**
     * A DNS message, when it has come whole.
     *
     * @param message the message
     */
    default void dns(DnsMessage message) {}

    /**
     * The hellos of a TLS connection: at its ServerHello, or when the
     * connection ended after a ClientHello without one.
     *
     * @param handshake the hellos
     */
    default void tls(TlsHandshake handshake) {}
}
