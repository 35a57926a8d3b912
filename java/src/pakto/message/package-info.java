/**
 * Application messages that a {@link pakto.Conversations} engine decodes
 * natively beside the streams and flows: HTTP/1.x exchanges
 * ({@link pakto.message.HttpExchange}), DNS messages
 * ({@link pakto.message.DnsMessage}) and TLS hellos with their JA3 and JA3S
 * fingerprints ({@link pakto.message.TlsHandshake}). Turn the analysers on
 * with {@link pakto.ConversationSettings#messages} and hand the engine a
 * {@link pakto.message.Messages} as its listener; each record type's page
 * has a complete example.
 */
package pakto.message;
