package pakto.tool;

import pakto.FrameBatch;
import pakto.FrameView;
import pakto.packet.ARPPacket;
import pakto.packet.Format;
import pakto.packet.IPPacket;
import pakto.packet.Packet;

/**
 * The text of one frame as tcpdump prints it with the same options: the
 * link-level header (-e), the network header with its fields (-v), TCP
 * segments with flags, sequence ranges (relative unless -S), window,
 * options and length, shorter lines (-q), and the bytes below (-x, -X, -A).
 * Protocols printed the typed objects' way keep their summaries.
 */
final class PacketLine {
    /** What the options ask for; each field counts how often its option was given. */
    record Style(int link, int verbose, boolean quick, boolean absolute, int hex, int hexAscii, int ascii) {}

    private final Style style;
    private final TcpSequences sequences = new TcpSequences();

    PacketLine(Style style) {
        this.style = style;
    }

    /**
     * Appends the text of frame {@code i}, after its time stamp, without a line end.
     *
     * @param s where the line is being built
     * @param batch the batch holding the frame
     * @param i the frame's index
     */
    void append(StringBuilder s, FrameBatch batch, int i) {
        FrameView v = batch.get(i);
        int link = v.link();
        boolean wide = v.vlanCount() > 0 || v.protocol() == 58 || link == FrameBatch.LINK_LINUX_SLL
                || link == FrameBatch.LINK_LINUX_SLL2 || link == FrameBatch.LINK_NULL
                || (link == FrameBatch.LINK_RAW && v.network() == FrameBatch.NETWORK_IPV6);
        int type = v.networkType();
        boolean other = v.network() == FrameBatch.NETWORK_OTHER;
        if (other && ((link == FrameBatch.LINK_NULL && type < 0) || (type >= 0 && !decoded(type)))) {
            undecoded(s, batch, v);
        } else if (other && type == 0x0800 && v.storedLength() > v.networkOffset() && (v.byteAt(v.networkOffset()) & 0xF) < 5
                && v.byteAt(v.networkOffset()) >> 4 == 4) {
            if (style.link() == 0 || !linkHeader(s, batch, v)) s.append("IP ");
            s.append("bad-hlen ").append((v.byteAt(v.networkOffset()) & 0xF) * 4);
        } else if (!wide && type < 0 || v.network() == FrameBatch.NETWORK_NONE) {
            s.append(batch.toPacket(i).summary());
        } else {
            Packet p = wide ? batch.toInnerPacket(i) : batch.toPacket(i);
            boolean ipv = v.network() == FrameBatch.NETWORK_IPV4 || v.network() == FrameBatch.NETWORK_IPV6;
            if (p instanceof IPPacket ip && ipv) {
                ip(s, v, ip, style.link() > 0 && linkHeader(s, batch, v));
            } else if (p instanceof ARPPacket arp && arp.prototype == ARPPacket.PROTOTYPE_IP && arp.hlen == 6 && arp.plen == 4) {
                arp(s, v, arp, style.link() > 0 && linkHeader(s, batch, v));
            } else {
                s.append(p.summary());
            }
        }
        dump(s, v);
    }

    /**
     * A frame whose network type is not decoded, as tcpdump prints one: the
     * link header (addresses with -e or on Ethernet, the final type or the
     * 802.3 length, the frame's length) and the bytes after it in hex and
     * ASCII, unless -x, -X or -A show the bytes anyway.
     */
    private void undecoded(StringBuilder s, FrameBatch batch, FrameView v) {
        int type = v.networkType();
        if (v.link() == FrameBatch.LINK_ETHERNET && type <= 1500) {
            s.append(mac(v.macSource())).append(" > ").append(mac(v.macDestination()))
                    .append(", 802.3, length ").append(type).append(": ");
        } else if (style.link() == 0 && v.link() == FrameBatch.LINK_ETHERNET) {
            s.append(mac(v.macSource())).append(" > ").append(mac(v.macDestination())).append(", ")
                    .append(etherType(type)).append(", length ").append(v.wireLength()).append(": ");
        } else {
            linkHeader(s, batch, v);
        }
        if (style.hex() + style.hexAscii() + style.ascii() == 0 && v.networkOffset() < v.storedLength()) {
            HexDump.hexAndAscii(s, v, v.networkOffset(), v.storedLength());
        }
    }

    /**
     * The -e prefix of the links that have one: Ethernet addresses and
     * types with the VLAN tags, the cooked header's direction and address,
     * the null link's address family.
     *
     * @return whether a prefix was written (the network line then omits "IP")
     */
    private boolean linkHeader(StringBuilder s, FrameBatch batch, FrameView v) {
        int link = v.link();
        if (link == FrameBatch.LINK_ETHERNET) {
            s.append(mac(v.macSource())).append(" > ").append(mac(v.macDestination())).append(", ");
            int tags = v.vlanCount();
            s.append(etherType(tags > 0 ? v.vlanTpid(0) : v.networkType())).append(", length ").append(v.wireLength()).append(": ");
            for (int t = 0; t < tags; t++) {
                int tci = v.vlanTci(t);
                s.append("vlan ").append(tci & 0xFFF).append(", p ").append(tci >> 13).append((tci & 0x1000) != 0 ? ", DEI" : "").append(", ");
                s.append(etherType(t + 1 < tags ? v.vlanTpid(t + 1) : v.networkType())).append(", ");
            }
            return true;
        }
        if (link == FrameBatch.LINK_LINUX_SLL) {
            s.append(String.format("%3s ", packetType(u16(v, 0))));
            address(s, v, 6, u16(v, 4));
            s.append(' ').append(etherType(v.networkType())).append(", length ").append(v.wireLength()).append(": ");
            return true;
        }
        if (link == FrameBatch.LINK_LINUX_SLL2) {
            // Protocol, reserved, interface index, hardware type, packet type, address length, address.
            s.append(String.format("%-3s ifindex ", packetType(v.byteAt(10)))).append(u32(v, 4)).append(' ');
            address(s, v, 12, v.byteAt(11));
            s.append(' ').append(etherType(v.networkType())).append(", length ").append(v.wireLength()).append(": ");
            return true;
        }
        if (link == FrameBatch.LINK_NULL) {
            int family = nullFamily(batch, v);
            s.append("AF ").append(family == 2 ? "IPv4" : family == 24 || family == 28 || family == 30 ? "IPv6" : "Unknown")
                    .append(" (").append(family).append("), length ").append(v.wireLength()).append(": ");
            return true;
        }
        if (link == FrameBatch.LINK_RAW) {
            s.append("ip: ");
            return true;
        }
        return false;
    }

    /** An IPv4 or IPv6 line: the typed summary's prefix and addresses, the -v fields, TCP in full. */
    private void ip(StringBuilder s, FrameView v, IPPacket ip, boolean linkShown) {
        String summary = ip.summary();
        if (v.protocol() == 58) summary = icmp6(v, summary);
        // The summary is "PREFIX SRC > DST: REST"; addresses hold no ": ".
        int arrow = summary.indexOf(" > ");
        int addresses = summary.lastIndexOf(' ', arrow - 1) + 1;
        int colon = summary.indexOf(": ", arrow);
        if (arrow < 0 || colon < 0) {
            s.append(summary);
            return;
        }
        String prefix = summary.substring(0, addresses).trim();
        // With the link header shown, the version is in its type: tcpdump drops "IP".
        if (linkShown) prefix = prefix.replaceFirst("^IP6? ?", "");
        boolean v4 = v.network() == FrameBatch.NETWORK_IPV4;
        if (!prefix.isEmpty()) s.append(prefix).append(' ');
        if (style.verbose() > 0) {
            if (v4) ipv4Fields(s, v);
            else ipv6Fields(s, v);
        }
        s.append(summary, addresses, colon + 2);
        if (fragment(v)) {
            // A later fragment: tcpdump names the protocol; -v shows the offset.
            s.append("ip-proto-").append(v.byteAt(v.networkOffset() + 9));
        } else if (v.protocol() == 6 && v.transportLength() >= 20) {
            tcp(s, v, ip);
        } else if (v.protocol() == 17 && v.transportLength() == 8) {
            udpCheck(s, v);
            int t = v.transportOffset();
            if (decodesMessages() && (u16(v, t) == 53 || u16(v, t + 2) == 53)) {
                byte[] payload = payloadBytes(v);
                DnsLine.append(s, payload, 0, payload.length, Math.max(0, u16(v, t + 4) - 8));
            } else {
                s.append(summary, colon + 2, summary.length());
            }
        } else {
            s.append(summary, colon + 2, summary.length());
        }
    }

    /** A later fragment of an IPv4 packet: no transport header in it. */
    private static boolean fragment(FrameView v) {
        if (v.network() != FrameBatch.NETWORK_IPV4) return false;
        return (u16(v, v.networkOffset() + 6) & 0x1FFF) != 0;
    }

    /** Any fragment of an IPv4 packet, whose transport checksum covers more than it holds. */
    private static boolean fragmented(FrameView v) {
        return v.network() == FrameBatch.NETWORK_IPV4 && (u16(v, v.networkOffset() + 6) & 0x3FFF) != 0;
    }

    /**
     * The Internet checksum (RFC 1071) over stored bytes {@code from} to
     * {@code to} and a partial sum: 0 when the bytes hold a correct checksum.
     */
    private static int checksum(FrameView v, int from, int to, long sum) {
        for (int i = from; i + 1 < to; i += 2) sum += u16(v, i);
        if (((to - from) & 1) != 0) sum += v.byteAt(to - 1) << 8;
        while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
        return (int) (~sum & 0xFFFF);
    }

    /** The checksum field that would make {@code check} zero, as tcpdump reports it. */
    private static int shouldBe(int stored, int check) {
        int sum = stored + check;
        sum = (sum & 0xFFFF) + (sum >> 16);
        return (sum & 0xFFFF) + (sum >> 16) & 0xFFFF;
    }

    /**
     * The check of a TCP or UDP segment of {@code length} bytes at the
     * transport offset, over the IPv4 or IPv6 pseudo-header; -1 when the
     * segment is not stored whole.
     */
    private static int transportCheck(FrameView v, int length) {
        int t = v.transportOffset(), n = v.networkOffset();
        if (t + length > v.storedLength()) return -1;
        long sum = v.protocol() + (long) length;
        if (v.network() == FrameBatch.NETWORK_IPV4) {
            for (int i = 12; i < 20; i += 2) sum += u16(v, n + i);
        } else {
            for (int i = 8; i < 40; i += 2) sum += u16(v, n + i);
        }
        return checksum(v, t, t + length, sum);
    }

    /** "(tos 0x0, ttl 64, id 1, offset 0, flags [DF], proto TCP (6), length 60)" and the line break tcpdump puts after it. */
    private static void ipv4Fields(StringBuilder s, FrameView v) {
        int n = v.networkOffset();
        int tos = v.byteAt(n + 1), ihl = (v.byteAt(n) & 0xF) * 4;
        int ttl = v.byteAt(n + 8), protocol = v.byteAt(n + 9), frag = u16(v, n + 6);
        s.append("(tos 0x").append(Integer.toHexString(tos));
        s.append(switch (tos & 3) { case 1 -> ",ECT(1)"; case 2 -> ",ECT(0)"; case 3 -> ",CE"; default -> ""; });
        if (ttl >= 1) s.append(", ttl ").append(ttl);
        StringBuilder flags = new StringBuilder();
        if ((frag & 0x2000) != 0) flags.append("+");
        if ((frag & 0x4000) != 0) flags.append(flags.length() > 0 ? ", " : "").append("DF");
        if ((frag & 0x8000) != 0) flags.append(flags.length() > 0 ? ", " : "").append("rsvd");
        s.append(", id ").append(u16(v, n + 4)).append(", offset ").append((frag & 0x1FFF) * 8)
                .append(", flags [").append(flags.length() > 0 ? flags : "none").append("], proto ")
                .append(protocolName(protocol)).append(" (").append(protocol).append("), length ").append(u16(v, n + 2));
        if (ihl > 20 && n + ihl <= v.storedLength()) {
            s.append(", options (");
            for (int at = n + 20; at < n + ihl; ) {
                int type = v.byteAt(at);
                if (at > n + 20) s.append(',');
                if (type == 0 || type == 1) {
                    s.append(type == 0 ? "EOL" : "NOP");
                    at++;
                    continue;
                }
                int len = at + 1 < n + ihl ? v.byteAt(at + 1) : 0;
                s.append(type == 7 ? "RR" : type == 68 ? "TS" : "unknown " + type);
                if (len < 2) break;
                at += len;
            }
            s.append(')');
        }
        if (n + ihl <= v.storedLength() && ihl >= 20) {
            int check = checksum(v, n, n + ihl, 0);
            if (check != 0) {
                int stored = u16(v, n + 10);
                s.append(", bad cksum ").append(Integer.toHexString(stored)).append(" (->")
                        .append(Integer.toHexString(shouldBe(stored, check))).append(")!");
            }
        }
        s.append(")\n    ");
    }

    /** "(class 0x10, flowlabel 0x12345, hlim 64, next-header TCP (6) payload length: 20) " */
    private static void ipv6Fields(StringBuilder s, FrameView v) {
        int n = v.networkOffset();
        long flow = (long) u16(v, n) << 16 | u16(v, n + 2);
        int next = v.byteAt(n + 6);
        s.append('(');
        if ((flow & 0x0FF00000L) != 0) s.append(String.format("class 0x%02x, ", (flow & 0x0FF00000L) >> 20));
        if ((flow & 0x000FFFFFL) != 0) s.append(String.format("flowlabel 0x%05x, ", flow & 0x000FFFFFL));
        s.append("hlim ").append(v.byteAt(n + 7)).append(", next-header ").append(protocolName(next)).append(" (").append(next)
                .append(") payload length: ").append(u16(v, n + 4)).append(") ");
    }

    /** IP protocol names as tcpdump's -v prints them. */
    static String protocolName(int p) {
        return switch (p) {
            case 0 -> "Options";
            case 1 -> "ICMP";
            case 2 -> "IGMP";
            case 4 -> "IPIP";
            case 6 -> "TCP";
            case 17 -> "UDP";
            case 41 -> "IPv6";
            case 43 -> "Routing";
            case 44 -> "Fragment";
            case 47 -> "GRE";
            case 50 -> "ESP";
            case 51 -> "AH";
            case 58 -> "ICMPv6";
            case 89 -> "OSPF";
            case 132 -> "SCTP";
            default -> "unknown";
        };
    }

    /**
     * A TCP segment: "Flags [S.], seq A:B, ack C, win W, urg U, options [...], length L",
     * or with -q "tcp L". The length is what the IP header leaves for the payload.
     */
    private void tcp(StringBuilder s, FrameView v, IPPacket ip) {
        int t = v.transportOffset(), n = v.networkOffset();
        int hlen = (v.byteAt(t + 12) >> 4) * 4;
        int ipEnd = v.network() == FrameBatch.NETWORK_IPV4 ? n + u16(v, n + 2) : n + 40 + u16(v, n + 4);
        int length = Math.max(0, ipEnd - t - hlen);
        if (style.quick()) {
            s.append("tcp ").append(length);
            return;
        }
        int flags = v.byteAt(t + 13);
        long seq = u32(v, t + 4), ack = u32(v, t + 8), sackBase = 0;
        if (!style.absolute() && (flags & 0x10) != 0) {
            TcpSequences.Numbers r = sequences.relative(ip.src_ip, ip.dst_ip, u16(v, t), u16(v, t + 2), seq, ack, (flags & 0x02) != 0);
            seq = r.seq();
            ack = r.ack();
            sackBase = r.sackBase();
        }
        s.append("Flags [");
        String names = "FSRP.UEW";
        for (int b = 0; b < 8; b++) if ((flags & 1 << b) != 0) s.append(names.charAt(b));
        s.append(']');
        if (style.verbose() > 0 && !fragmented(v) && (v.network() == FrameBatch.NETWORK_IPV4 || u16(v, n + 4) != 0)) {
            int check = transportCheck(v, hlen + length), stored = u16(v, t + 16);
            if (check >= 0) {
                s.append(String.format(", cksum 0x%04x", stored))
                        .append(check == 0 ? " (correct)" : String.format(" (incorrect -> 0x%04x)", shouldBe(stored, check)));
            }
        }
        if (style.verbose() > 1 || length > 0 || (flags & 0x07) != 0) {
            s.append(", seq ").append(seq);
            if (length > 0) s.append(':').append((seq + length) & 0xFFFFFFFFL);
        }
        if ((flags & 0x10) != 0) s.append(", ack ").append(ack);
        s.append(", win ").append(u16(v, t + 14));
        if ((flags & 0x20) != 0) s.append(", urg ").append(u16(v, t + 18));
        if (hlen > 20 && !tcpOptions(s, v, t + 20, t + Math.min(hlen, v.transportLength()), sackBase)) return;
        s.append(", length ").append(length);
        if (length > 0 && decodesMessages() && !fragmented(v) && !laterFragment6(ip)) tcpMessage(s, v, length);
    }

    /** An IPv6 fragment past the first: what follows its headers is not the segment's start. */
    private static boolean laterFragment6(IPPacket ip) {
        if (ip.options == null) return false;
        for (pakto.packet.IPv6Option o : ip.options) {
            if (o.type == pakto.packet.IPv6Option.FRAGMENT_OPTION && o.offset != 0) return true;
        }
        return false;
    }

    /** tcpdump decodes DNS and HTTP only at its default verbosity, and not with -q. */
    private boolean decodesMessages() {
        return style.verbose() == 0 && !style.quick();
    }

    /** The payload bytes that the frame holds. */
    private static byte[] payloadBytes(FrameView v) {
        java.nio.ByteBuffer p = v.payload();
        byte[] bytes = new byte[Math.max(0, Math.min(p.remaining(), v.storedLength() - v.payloadOffset()))];
        p.get(bytes);
        return bytes;
    }

    /**
     * DNS over TCP on port 53 (the segment must hold one message whole, with
     * its length first) and the first line of HTTP on ports 80 and 8080, as
     * tcpdump words them after the segment's length.
     */
    private static void tcpMessage(StringBuilder s, FrameView v, int length) {
        int t = v.transportOffset();
        int sport = u16(v, t), dport = u16(v, t + 2);
        if (sport == 53 || dport == 53) {
            byte[] p = payloadBytes(v);
            if (length < 2) {
                s.append(" [DNS over TCP: length ").append(length).append(" < 2] (invalid)");
            } else if (p.length >= 2 && ((p[0] & 0xFF) << 8 | (p[1] & 0xFF)) != length - 2) {
                s.append(" [prefix length(").append((p[0] & 0xFF) << 8 | (p[1] & 0xFF)).append(") != length(")
                        .append(length - 2).append(")] (invalid)");
            } else {
                DnsLine.append(s.append(' '), p, 2, Math.max(0, p.length - 2), length - 2);
            }
        } else if (sport == 80 || dport == 80 || sport == 8080 || dport == 8080) {
            httpLine(s.append(": HTTP"), payloadBytes(v));
        }
    }

    private static final java.util.Set<String> HTTP_METHODS = java.util.Set.of("GET", "HEAD", "POST", "PUT", "DELETE",
            "OPTIONS", "TRACE", "CONNECT", "PATCH");

    /**
     * ": LINE" when the payload begins with a request line of a known method
     * or a status line, and the line holds printable bytes only; " [|http]"
     * after a line that the segment ends in.
     */
    private static void httpLine(StringBuilder s, byte[] p) {
        int end = 0;
        while (end < p.length && p[end] != '\r' && p[end] != '\n') end++;
        String line = new String(p, 0, end, java.nio.charset.StandardCharsets.ISO_8859_1);
        int space = line.indexOf(' ');
        String first = space < 0 ? line : line.substring(0, space);
        if (!(first.startsWith("HTTP/") || (space > 0 && HTTP_METHODS.contains(first)))) return;
        for (int i = 0; i < line.length(); i++) {
            if (line.charAt(i) < 0x20 || line.charAt(i) >= 0x7F) return;
        }
        s.append(": ").append(line);
        if (end == p.length) s.append(" [|http]");
    }

    /** The UDP checksum note: with -v for IPv6, where it is mandatory; with -vv for IPv4 too. */
    private void udpCheck(StringBuilder s, FrameView v) {
        boolean v4 = v.network() == FrameBatch.NETWORK_IPV4;
        if (fragmented(v) || style.verbose() == 0 || (v4 && style.verbose() < 2)) return;
        int t = v.transportOffset(), stored = u16(v, t + 6);
        if (v4 && stored == 0) {
            s.append("[no cksum] ");
            return;
        }
        int check = transportCheck(v, u16(v, t + 4));
        if (check == 0) s.append("[udp sum ok] ");
        else if (check > 0) s.append(String.format("[bad udp cksum 0x%04x -> 0x%04x!] ", stored, shouldBe(stored, check)));
    }

    /**
     * ", options [mss 1460,nop,wscale 7,sackOK,TS val 1 ecr 2]" with tcpdump's
     * names; false (after "[bad opt]") for an option whose length runs past
     * the header, where tcpdump ends the line.
     */
    private static boolean tcpOptions(StringBuilder s, FrameView v, int at, int end, long sackBase) {
        s.append(", options [");
        boolean first = true;
        while (at < end) {
            if (!first) s.append(',');
            first = false;
            int kind = v.byteAt(at);
            if (kind == 0 || kind == 1) {
                s.append(kind == 0 ? "eol" : "nop");
                at++;
                if (kind == 0) break;
                continue;
            }
            int len = at + 1 < end ? v.byteAt(at + 1) : 0;
            if (len < 2 || at + len > end) {
                s.append("[bad opt]]");
                return false;
            }
            int data = at + 2, expected = len;
            switch (kind) {
                case 2 -> { s.append("mss ").append(u16(v, data)); expected = 4; }
                case 3 -> { s.append("wscale ").append(v.byteAt(data)); expected = 3; }
                case 4 -> { s.append("sackOK"); expected = 2; }
                case 5 -> {
                    if ((len - 2) % 8 != 0) {
                        s.append("sack invalid sack");
                    } else {
                        s.append("sack ").append((len - 2) / 8).append(' ');
                        for (int b = data; b < at + len; b += 8) {
                            s.append('{').append((u32(v, b) - sackBase) & 0xFFFFFFFFL).append(':')
                                    .append((u32(v, b + 4) - sackBase) & 0xFFFFFFFFL).append('}');
                        }
                    }
                }
                case 8 -> { s.append("TS val ").append(u32(v, data)).append(" ecr ").append(u32(v, data + 4)); expected = 10; }
                default -> {
                    s.append("unknown-").append(kind);
                    if (len > 2) s.append(" 0x");
                    for (int b = data; b < at + len; b++) HexDump.hex2(s, v.byteAt(b));
                }
            }
            if (expected != len) s.append("[len ").append(len).append(']');
            at += len;
        }
        s.append(']');
        return true;
    }

    /** ARP for IPv4 over Ethernet in tcpdump's words; the length is what the frame holds after its link header. */
    private void arp(StringBuilder s, FrameView v, ARPPacket a, boolean linkShown) {
        if (!linkShown) s.append("ARP, ");
        if (style.verbose() > 0) s.append("Ethernet (len 6), IPv4 (len 4), ");
        String spa = Format.ip(a.sender_protoaddr), tpa = Format.ip(a.target_protoaddr);
        String sha = Format.mac(a.sender_hardaddr), tha = Format.mac(a.target_hardaddr);
        switch (a.operation) {
            case ARPPacket.ARP_REQUEST -> {
                s.append("Request who-has ").append(tpa);
                if (!tha.equals("00:00:00:00:00:00")) s.append(" (").append(tha).append(')');
                s.append(" tell ").append(spa);
            }
            case ARPPacket.ARP_REPLY -> s.append("Reply ").append(spa).append(" is-at ").append(sha);
            case ARPPacket.RARP_REQUEST -> s.append("Reverse Request who-is ").append(tha).append(" tell ").append(sha);
            case ARPPacket.RARP_REPLY -> s.append("Reverse Reply ").append(tha).append(" at ").append(tpa);
            default -> s.append("Unknown (").append(a.operation & 0xFFFF).append(')');
        }
        s.append(", length ").append(v.wireLength() - v.networkOffset());
    }

    /** The bytes under the line: -X before -x before -A, each twice for the link header too. */
    private void dump(StringBuilder s, FrameView v) {
        int times = style.hexAscii() > 0 ? style.hexAscii() : style.hex() > 0 ? style.hex() : style.ascii();
        int from = times > 1 ? 0 : v.networkOffset(), to = v.storedLength();
        if (times == 0 || from >= to) return;
        if (style.hexAscii() > 0) HexDump.hexAndAscii(s, v, from, to);
        else if (style.hex() > 0) HexDump.hex(s, v, from, to);
        else HexDump.ascii(s, v, from, to);
    }

    /** The ICMPv6 part of a summary that the typed IPv6 packet leaves as "ip-proto-58". */
    private String icmp6(FrameView v, String summary) {
        // The message length that the IPv6 header announces, past the extension headers.
        int n = v.networkOffset();
        int length = (v.byteAt(n + 4) << 8 | v.byteAt(n + 5)) + 40 - (v.transportOffset() - n);
        int at = summary.lastIndexOf(": ip-proto-58, length ");
        if (at < 0) return summary;
        if (style.verbose() == 0) return summary.substring(0, at) + ": ICMP6, " + icmp6Message(v) + ", length " + length;
        // With -v tcpdump checks the message and leaves its length out.
        int check = transportCheck(v, length), stored = u16(v, v.transportOffset() + 2);
        String note = check < 0 ? "" : check == 0 ? "[icmp6 sum ok] "
                : String.format("[bad icmp6 cksum 0x%04x -> 0x%04x!] ", stored, shouldBe(stored, check));
        return summary.substring(0, at) + ": " + note + "ICMP6, " + icmp6Message(v);
    }

    /** Network types whose packets have lines of their own (when captured whole). */
    static boolean decoded(int type) {
        return type == 0x0800 || type == 0x86DD || type == 0x0806 || type == 0x8035;
    }

    /** Ethernet types as tcpdump's -e shows them ("ethertype IPv4 (0x0800)"; with -q the name alone). */
    private String etherType(int type) {
        String name = switch (type) {
            case 0x0800 -> "IPv4";
            case 0x0806 -> "ARP";
            case 0x8035 -> "Reverse ARP";
            case 0x86DD -> "IPv6";
            case 0x8100 -> "802.1Q";
            case 0x88A8 -> "802.1Q-QinQ";
            case 0x9100 -> "802.1Q-9100";
            case 0x88CC -> "LLDP";
            case 0x8847 -> "MPLS unicast";
            case 0x8848 -> "MPLS multicast";
            case 0x9000 -> "Loopback";
            default -> null;
        };
        if (style.quick()) return name != null ? name : String.format("Unknown Ethertype (0x%04x)", type);
        return String.format("ethertype %s (0x%04x)", name != null ? name : "Unknown", type);
    }

    /** A cooked header's link-layer address: colon-separated hex, at most the 8 bytes the header holds. */
    private static void address(StringBuilder s, FrameView v, int at, int length) {
        for (int i = 0; i < Math.min(length, 8); i++) HexDump.hex2(s.append(i > 0 ? ":" : ""), v.byteAt(at + i));
    }

    /** The direction of a Linux cooked frame. */
    private static String packetType(int type) {
        return switch (type) {
            case 0 -> "In";
            case 1 -> "B";
            case 2 -> "M";
            case 3 -> "P";
            case 4 -> "Out";
            default -> "Unknown (" + type + ")";
        };
    }

    /**
     * The address family of a null or loop header as tcpdump shows it: loop
     * links (type 108) in network byte order, null links in the writer's
     * order, which the end holding the (small) value tells.
     */
    static int nullFamily(FrameBatch batch, FrameView v) {
        int big = v.byteAt(0) << 24 | v.byteAt(1) << 16 | v.byteAt(2) << 8 | v.byteAt(3);
        return batch.linkType() == 108 || (big & 0xFF) != 0 ? big : Integer.reverseBytes(big);
    }

    static String mac(long address) {
        byte[] b = new byte[6];
        for (int i = 0; i < 6; i++) b[i] = (byte) (address >>> (40 - 8 * i));
        return Format.mac(b);
    }

    /** ICMPv6 message names as tcpdump prints them; echo messages with identifier and sequence number. */
    static String icmp6Message(FrameView v) {
        int t = v.transportOffset();
        switch (v.icmpType()) {
            case 1: return "destination unreachable";
            case 2: return "packet too big";
            case 3: return "time exceeded in-transit";
            case 4: return "parameter problem";
            case 128:
            case 129:
                return (v.icmpType() == 128 ? "echo request" : "echo reply") + ", id " + u16(v, t + 4) + ", seq " + u16(v, t + 6);
            case 133: return "router solicitation";
            case 134: return "router advertisement";
            case 135: return "neighbor solicitation";
            case 136: return "neighbor advertisement";
            default: return "type " + v.icmpType() + " code " + v.icmpCode();
        }
    }

    private static int u16(FrameView v, int at) {
        return v.byteAt(at) << 8 | v.byteAt(at + 1);
    }

    private static long u32(FrameView v, int at) {
        return (long) u16(v, at) << 16 | u16(v, at + 2);
    }
}
