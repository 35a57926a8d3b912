package pakto.message;

import java.nio.ByteBuffer;
import java.time.Instant;
import java.util.ArrayList;
import java.util.List;

/**
 * One DNS message (RFC 1035), over UDP or TCP: its header, questions and
 * the records of its three sections, decoded natively. A message that ends
 * inside a field, or whose names do not hold together (a compression
 * pointer that leads forward or loops, a name longer than 255 bytes), keeps
 * what came before and says so in {@link #error}.
 *
 * <h2>Every answer of the DNS messages of a capture</h2>
 * <pre>{@code
 * import pakto.ConversationSettings;
 * import pakto.Conversations;
 * import pakto.PaktoCaptor;
 * import pakto.message.DnsMessage;
 * import pakto.message.DnsRecord;
 * import pakto.message.MessageListener;
 * import pakto.message.Messages;
 *
 * public final class DnsAnswers {
 *     public static void main(String[] args) throws Exception {
 *         MessageListener print = new MessageListener() {
 *             @Override
 *             public void dns(DnsMessage m) {
 *                 for (DnsRecord r : m.answers()) {
 *                     System.out.println(m.id() + " " + r.name() + " " + r.typeName() + " " + r.data());
 *                 }
 *             }
 *         };
 *         try (PaktoCaptor captor = PaktoCaptor.openFile(args[0]);
 *              Conversations engine = new Conversations(new Messages(print),
 *                      new ConversationSettings().messages(ConversationSettings.DNS))) {
 *             if (engine.run(captor) == -1) System.err.println(captor.getErrorMessage());
 *         }
 *     }
 * }
 * }</pre>
 *
 * @param time capture time of the frame that completed it (null from {@link #decode})
 * @param transport "udp" or "tcp" (null from {@link #decode})
 * @param src the sender's address (null from {@link #decode})
 * @param srcPort its port
 * @param dst the receiver's address (null from {@link #decode})
 * @param dstPort its port
 * @param stream the TCP stream number, -1 over UDP
 * @param id the message's ID
 * @param flags the header's 16 flag bits: QR, opcode, AA, TC, RD, RA, Z, AD, CD, rcode
 * @param rcode the response code, with EDNS0's extended bits when an OPT record came
 * @param counts the header's QDCOUNT, ANCOUNT, NSCOUNT and ARCOUNT
 * @param questions the questions
 * @param answers the answer section
 * @param authority the authority section
 * @param additional the additional section (with the OPT record of EDNS0)
 * @param error 0, or where decoding stopped: 1 the message ends inside a
 *     field, 2 a bad name, 3 a bad compression pointer
 */
public record DnsMessage(Instant time, String transport, String src, int srcPort, String dst, int dstPort,
                         long stream, int id, int flags, int rcode, List<Integer> counts,
                         List<DnsQuestion> questions, List<DnsRecord> answers, List<DnsRecord> authority,
                         List<DnsRecord> additional, int error) {
    private static final String[] NAMES = new String[260];

    static {
        String[][] table = {{"1", "A"}, {"2", "NS"}, {"5", "CNAME"}, {"6", "SOA"}, {"12", "PTR"}, {"13", "HINFO"},
            {"15", "MX"}, {"16", "TXT"}, {"17", "RP"}, {"18", "AFSDB"}, {"24", "SIG"}, {"25", "KEY"}, {"28", "AAAA"},
            {"29", "LOC"}, {"33", "SRV"}, {"35", "NAPTR"}, {"36", "KX"}, {"37", "CERT"}, {"39", "DNAME"}, {"41", "OPT"},
            {"42", "APL"}, {"43", "DS"}, {"44", "SSHFP"}, {"45", "IPSECKEY"}, {"46", "RRSIG"}, {"47", "NSEC"},
            {"48", "DNSKEY"}, {"49", "DHCID"}, {"50", "NSEC3"}, {"51", "NSEC3PARAM"}, {"52", "TLSA"}, {"53", "SMIMEA"},
            {"55", "HIP"}, {"59", "CDS"}, {"60", "CDNSKEY"}, {"61", "OPENPGPKEY"}, {"62", "CSYNC"}, {"63", "ZONEMD"},
            {"64", "SVCB"}, {"65", "HTTPS"}, {"99", "SPF"}, {"249", "TKEY"}, {"250", "TSIG"}, {"251", "IXFR"},
            {"252", "AXFR"}, {"255", "ANY"}, {"256", "URI"}, {"257", "CAA"}};
        for (String[] e : table) NAMES[Integer.parseInt(e[0])] = e[1];
    }

    /**
     * A type's mnemonic.
     *
     * @param type a DNS type number
     * @return "A", "AAAA", ... or "TYPE" and the number for the others
     */
    public static String typeName(int type) {
        String name = type >= 0 && type < NAMES.length ? NAMES[type] : null;
        return name != null ? name : "TYPE" + type;
    }

    /**
     * Whether it is a response (QR set).
     *
     * @return true for a response, false for a query
     */
    public boolean response() {
        return (flags & 0x8000) != 0;
    }

    /**
     * The opcode (0: a standard query).
     *
     * @return 0 to 15
     */
    public int opcode() {
        return (flags >> 11) & 0xF;
    }

    /**
     * Decodes one DNS message alone (a UDP payload, or a TCP message without
     * its two-byte length), with the analysers' decoder; time, transport and
     * endpoints are null and 0.
     *
     * @param message the bytes
     * @param offset where the message begins
     * @param length its length
     * @return the message
     */
    public static DnsMessage decode(byte[] message, int offset, int length) {
        byte[] fields = FieldReader.decodeDns(message, offset, length);
        return read(new FieldReader(ByteBuffer.wrap(fields)), null, null, null, 0, null, 0, -1);
    }

    /** Reads the DNS fields that follow; the endpoints come from the caller. */
    static DnsMessage read(FieldReader f, Instant time, String transport, String src, int srcPort, String dst,
                           int dstPort, long stream) {
        int id = 0, flags = 0, rcode = 0, error = 0, section = -1;
        List<Integer> counts = List.of();
        List<DnsQuestion> questions = new ArrayList<>();
        List<List<DnsRecord>> sections = List.of(new ArrayList<>(), new ArrayList<>(), new ArrayList<>());
        String name = null;
        int type = 0, dnsClass = 0;
        long ttl = 0;
        String data = null;
        boolean open = false;  // a record begun whose data has not come
        while (f.next()) {
            int tag = f.tag;
            if (tag == FieldReader.F_DNS_ID) id = (int) f.number();
            else if (tag == FieldReader.F_DNS_FLAGS) flags = (int) f.number();
            else if (tag == FieldReader.F_DNS_RCODE) rcode = (int) f.number();
            else if (tag == FieldReader.F_DNS_COUNTS) counts = f.list16();
            else if (tag == FieldReader.F_DNS_ERROR) error = (int) f.number();
            else if (tag == FieldReader.F_DNS_SECTION) {
                section = (int) f.number();
                open = section >= 1;
                data = null;
            }
            else if (tag == FieldReader.F_DNS_NAME) name = f.text();
            else if (tag == FieldReader.F_DNS_TYPE) type = (int) f.number();
            else if (tag == FieldReader.F_DNS_CLASS) {
                dnsClass = (int) f.number();
                if (section == 0) questions.add(new DnsQuestion(name, type, dnsClass));
            } else if (tag == FieldReader.F_DNS_TTL) ttl = f.number();
            else if (tag == FieldReader.F_DNS_DATA) data = f.text();
            else if (tag == FieldReader.F_DNS_RAW && section >= 1 && section <= 3) {
                sections.get(section - 1).add(new DnsRecord(name, type, dnsClass, ttl, data, f.bytes()));
                open = false;
            }
        }
        if (open && error != 0 && section <= 3) sections.get(section - 1).add(new DnsRecord(name, type, dnsClass, ttl, null, null));
        return new DnsMessage(time, transport, src, srcPort, dst, dstPort, stream, id, flags, rcode, counts,
                List.copyOf(questions), List.copyOf(sections.get(0)), List.copyOf(sections.get(1)),
                List.copyOf(sections.get(2)), error);
    }
}
