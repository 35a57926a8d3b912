package pakto.message;

/**
 * The hellos of one TLS connection: its first ClientHello and the
 * ServerHello that answered it. Nothing after the handshake's hellos is
 * read.
 *
 * <h2>The server name and JA3 of every TLS connection</h2>
 * <pre>{@code
 * import pakto.ConversationSettings;
 * import pakto.Conversations;
 * import pakto.PaktoCaptor;
 * import pakto.message.MessageListener;
 * import pakto.message.Messages;
 * import pakto.message.TlsHandshake;
 *
 * public final class TlsNames {
 *     public static void main(String[] args) throws Exception {
 *         MessageListener print = new MessageListener() {
 *             @Override
 *             public void tls(TlsHandshake h) {
 *                 System.out.println(h.stream() + " " + h.client().sni() + " " + h.client().ja3Hash()
 *                         + (h.server() != null ? " " + h.server().ja3Hash() : ""));
 *             }
 *         };
 *         try (PaktoCaptor captor = PaktoCaptor.openFile(args[0]);
 *              Conversations engine = new Conversations(new Messages(print),
 *                      new ConversationSettings().messages(ConversationSettings.TLS))) {
 *             if (engine.run(captor) == -1) System.err.println(captor.getErrorMessage());
 *         }
 *     }
 * }
 * }</pre>
 *
 * @param stream the TCP stream number
 * @param clientAddress the client's address (the ClientHello's sender)
 * @param clientPort its port
 * @param serverAddress the server's address
 * @param serverPort its port
 * @param client the ClientHello
 * @param server the ServerHello, or null when none was seen
 */
public record TlsHandshake(long stream, String clientAddress, int clientPort, String serverAddress, int serverPort,
                           TlsHello client, TlsHello server) {}
