package pakto.tool;

import java.util.List;
import pakto.message.DnsMessage;
import pakto.message.DnsQuestion;
import pakto.message.DnsRecord;

/**
 * A DNS message in tcpdump's words at its default verbosity, for dump's
 * lines on port 53: "4660+ A? example.com. (29)" for a query, "4660 1/0/0 A
 * 192.0.2.1 (45)" for a response. The message is decoded by the analysers'
 * decoder ({@link DnsMessage#decode}); this class only words it.
 */
final class DnsLine {
    private DnsLine() {}

    // tcpdump's mnemonics; other types are "Type" and the number.
    private static final String[] TYPES = new String[257];

    static {
        String[] low = {"Type0", "A", "NS", "MD", "MF", "CNAME", "SOA", "MB", "MG", "MR", "NULL", "WKS", "PTR", "HINFO",
            "MINFO", "MX", "TXT", "RP", "AFSDB", "X25", "ISDN", "RT", "NSAP", "NSAP_PTR", "SIG", "KEY", "PX", "GPOS",
            "AAAA", "LOC", "NXT", "EID", "NIMLOC", "SRV", "ATMA", "NAPTR", "KX", "CERT", "A6", "DNAME", "SINK", "OPT",
            "APL", "DS", "SSHFP", "IPSECKEY", "RRSIG", "NSEC", "DNSKEY"};
        System.arraycopy(low, 0, TYPES, 0, low.length);
        String[] more = {"99 SPF", "100 UINFO", "101 UID", "102 GID", "103 UNSPEC", "104 UNSPECA", "249 TKEY",
            "250 TSIG", "251 IXFR", "252 AXFR", "253 MAILB", "254 MAILA", "255 ANY", "256 URI"};
        for (String m : more) {
            int space = m.indexOf(' ');
            TYPES[Integer.parseInt(m.substring(0, space))] = m.substring(space + 1);
        }
    }

    private static final String[] OPCODES = {"", "inv_q", "stat", "op3", "notify", "update", "op6", "op7", "op8",
        "updateA", "updateD", "updateDA", "updateM", "updateMA", "zoneInit", "zoneRef"};
    private static final String[] RCODES = {"", "FormErr", "ServFail", "NXDomain", "NotImp", "Refused", "YXDomain",
        "YXRRSet", "NXRRSet", "NotAuth", "NotZone", "Resp11", "Resp12", "Resp13", "Resp14", "NoChange", "BadVers"};

    static String type(int type) {
        String name = type < TYPES.length ? TYPES[type] : null;
        return name != null ? name : "Type" + type;
    }

    private static String dnsClass(int c) {
        switch (c) {
            case 1: return null;
            case 3: return "CHAOS";
            case 4: return "HS";
            case 255: return "ANY";
            default: return "(Class " + c + ")";
        }
    }

    /**
     * Appends the message of {@code captured} bytes at {@code offset} of
     * {@code bytes}, {@code length} long on the wire.
     */
    static void append(StringBuilder s, byte[] bytes, int offset, int captured, int length) {
        if (length < 12) {
            s.append("domain [length ").append(length).append(" < 12] (invalid)");
            return;
        }
        if (captured < 12) {
            s.append("[|domain]");
            return;
        }
        DnsMessage m = DnsMessage.decode(bytes, offset, captured);
        int flags = m.flags();
        List<Integer> counts = m.counts();
        s.append(m.id());
        if (m.opcode() != 0) s.append(' ').append(OPCODES[m.opcode()]);
        if (m.response()) {
            if ((flags & 0x0400) != 0) s.append('*');
            if ((flags & 0x0080) == 0) s.append('-');
            if ((flags & 0x0200) != 0) s.append('|');
            if ((flags & 0x0020) != 0) s.append('$');
            int rcode = m.rcode();
            if (rcode != 0) s.append(' ').append(rcode < RCODES.length ? RCODES[rcode] : "Resp" + rcode);
            if (counts.get(0) != 1) s.append(" [").append(counts.get(0)).append("q]").append(counts.get(0) > 1 ? "," : "");
            s.append(' ').append(counts.get(1)).append('/').append(counts.get(2)).append('/').append(counts.get(3));
            String join = " ";
            for (DnsRecord r : m.answers()) {
                s.append(join);
                record(s, r);
                join = ", ";
            }
        } else {
            if ((flags & 0x0100) != 0) s.append('+');
            if ((flags & 0x0010) != 0) s.append('%');
            if ((flags & 0x06C0) != 0) s.append(String.format(" [b2&3=0x%x]", flags));
            // An inverse query shows its question count first, and always its answers'.
            if (m.opcode() == 1) {
                s.append(" [").append(counts.get(0)).append("q] [").append(counts.get(1)).append("a]");
            } else {
                if (counts.get(1) != 0) s.append(" [").append(counts.get(1)).append("a]");
                if (counts.get(0) != 1) s.append(" [").append(counts.get(0)).append("q]");
            }
            if (counts.get(2) != 0) s.append(" [").append(counts.get(2)).append("n]");
            if (counts.get(3) != 0) s.append(" [").append(counts.get(3)).append("au]");
            for (DnsQuestion q : m.questions()) {
                s.append(' ').append(type(q.type()));
                String c = dnsClass(q.dnsClass());
                if (c != null) s.append(' ').append(c);
                s.append("? ");
                name(s, q.name());
            }
        }
        if (m.error() != 0) {
            s.append(" [|domain]");
            return;
        }
        s.append(" (").append(captured < length ? captured : length).append(')');
    }

    private static void record(StringBuilder s, DnsRecord r) {
        String c = r.type() == 41 ? null : dnsClass(r.dnsClass());
        if (c != null) s.append(c).append(' ');
        s.append(type(r.type()));
        String d = r.data();
        if (d == null) return;  // cut short: the type alone
        switch (r.type()) {
            case 1: case 28:
                s.append(' ').append(d);
                break;
            case 2: case 5: case 12: case 39:
                name(s.append(' '), d);
                break;
            case 15: {  // "PREFERENCE NAME": tcpdump puts the name first
                int space = d.indexOf(' ');
                if (space < 0) break;
                name(s.append(' '), d.substring(space + 1));
                s.append(' ').append(d, 0, space);
                break;
            }
            case 33: {  // "PRIORITY WEIGHT PORT TARGET" as "TARGET.:PORT PRIORITY WEIGHT"
                String[] f = d.split(" ", 4);
                if (f.length < 4) break;
                name(s.append(' '), f[3]);
                s.append(':').append(f[2]).append(' ').append(f[0]).append(' ').append(f[1]);
                break;
            }
            case 16:
                if (!d.startsWith("\\#")) s.append(' ').append(d);
                break;
            case 41:
                s.append(" UDPsize=").append(r.dnsClass());
                break;
            default:
                break;
        }
    }

    /** A name with its trailing dot, its bytes as tcpdump writes them ("^A" for a control byte). */
    private static void name(StringBuilder s, String text) {
        if (text.isEmpty()) {
            s.append('.');
            return;
        }
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (c == '\\' && i + 3 < text.length() && Character.isDigit(text.charAt(i + 1))) {
                int b = Integer.parseInt(text.substring(i + 1, i + 4));
                i += 3;
                if (b < 0x20) s.append('^').append((char) (b + 0x40));
                else if (b == 0x7F) s.append("^?");
                else s.append((char) b);
            } else if (c == '\\' && i + 1 < text.length()) {
                char next = text.charAt(++i);
                if (next == '.') s.append('\\');  // a dot within a label stays marked
                s.append(next);
            } else {
                s.append(c);
            }
        }
        s.append('.');
    }
}
