package pakto.message;

/**
 * One question of a DNS message.
 *
 * @param name the name with dots and without the trailing dot ("" for the
 *     root); bytes outside printable ASCII, dots and backslashes within a
 *     label are written as {@code \DDD}, {@code \.} and {@code \\}
 * @param type the query type, as {@link DnsMessage#typeName} names it
 * @param dnsClass the class (1: IN)
 */
public record DnsQuestion(String name, int type, int dnsClass) {
    /**
     * The type's mnemonic.
     *
     * @return "A", "AAAA", ... or "TYPE" and the number
     */
    public String typeName() {
        return DnsMessage.typeName(type);
    }
}
