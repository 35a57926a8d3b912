package pakto.message;

import java.nio.ByteBuffer;

/**
 * One resource record of a DNS message's answer, authority or additional
 * section.
 *
 * @param name the owner name, written as {@link DnsQuestion#name}
 * @param type the record type
 * @param dnsClass the class (for OPT: the sender's UDP payload size)
 * @param ttl the time to live in seconds (for OPT: the extended rcode,
 *     version and flags)
 * @param data the data as text: the address for A and AAAA; the name for
 *     CNAME, NS, PTR and DNAME; "PREFERENCE NAME" for MX; "PRIORITY WEIGHT
 *     PORT TARGET" for SRV; "MNAME RNAME SERIAL REFRESH RETRY EXPIRE
 *     MINIMUM" for SOA; each string in double quotes for TXT; "FLAGS TAG
 *     "VALUE"" for CAA; "CODE:HEX" per option for OPT; the RFC 3597 form
 *     "\# LENGTH HEX" for other types and for data that does not hold
 *     together; null for a record that the message ends in (its
 *     {@link DnsMessage#error} says so)
 * @param raw the data as on the wire (names in it not decompressed), or null as {@code data}
 */
public record DnsRecord(String name, int type, int dnsClass, long ttl, String data, byte[] raw) {
    /**
     * The type's mnemonic.
     *
     * @return "A", "AAAA", ... or "TYPE" and the number
     */
    public String typeName() {
        return DnsMessage.typeName(type);
    }

    /**
     * The data as on the wire, read-only.
     *
     * @return a view of {@link #raw}, or null
     */
    public ByteBuffer rawView() {
        return raw == null ? null : ByteBuffer.wrap(raw).asReadOnlyBuffer();
    }
}
