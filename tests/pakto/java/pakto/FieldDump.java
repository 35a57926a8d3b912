package pakto;

import java.io.BufferedWriter;
import java.io.OutputStreamWriter;
import java.io.PrintWriter;
import java.nio.charset.StandardCharsets;
import java.util.LinkedHashMap;
import java.util.Map;
import pakto.packet.ARPPacket;
import pakto.packet.EthernetPacket;
import pakto.packet.Format;
import pakto.packet.ICMPPacket;
import pakto.packet.IPPacket;
import pakto.packet.IPv6Option;
import pakto.packet.Packet;
import pakto.packet.TCPPacket;
import pakto.packet.UDPPacket;

/**
 * Prints the fields that reached Java for every frame of a capture file, one
 * line per frame: the frame number, then key=value pairs named after the
 * tshark fields that hold the same values (for the differential test).
 * With {@code --view} before the file, the fields come from the bulk path's
 * view of each frame instead of the typed objects.
 */
public final class FieldDump {
    private FieldDump() {}

    public static void main(String[] args) throws Exception {
        PrintWriter out = new PrintWriter(new BufferedWriter(new OutputStreamWriter(System.out, StandardCharsets.UTF_8)));
        int[] number = {0};
        if (args[0].equals("--view")) {
            try (PaktoCaptor captor = PaktoCaptor.openFile(args[1])) {
                captor.loopBatch(-1, new FrameBatch(256, 1 << 20), b -> {
                    for (int i = 0; i < b.size(); i++) {
                        StringBuilder line = new StringBuilder().append(++number[0]);
                        for (Map.Entry<String, String> e : view(b.get(i)).entrySet()) {
                            line.append('\t').append(e.getKey()).append('=').append(e.getValue());
                        }
                        out.println(line);
                    }
                });
            }
            out.flush();
            return;
        }
        try (PaktoCaptor captor = PaktoCaptor.openFile(args[0])) {
            captor.loopPacket(-1, p -> {
                StringBuilder line = new StringBuilder().append(++number[0]);
                for (Map.Entry<String, String> e : fields(p).entrySet()) {
                    line.append('\t').append(e.getKey()).append('=').append(e.getValue());
                }
                out.println(line);
            });
        }
        out.flush();
    }

    static Map<String, String> fields(Packet p) {
        Map<String, String> f = new LinkedHashMap<>();
        if (p.datalink instanceof EthernetPacket) {
            EthernetPacket e = (EthernetPacket) p.datalink;
            f.put("eth.dst", Format.mac(e.dst_mac));
            f.put("eth.src", Format.mac(e.src_mac));
            f.put("eth.type", Integer.toString(e.frametype & 0xFFFF));
        }
        if (p instanceof ARPPacket) {
            ARPPacket a = (ARPPacket) p;
            f.put("arp.hw.type", Integer.toString(a.hardtype & 0xFFFF));
            f.put("arp.proto.type", Integer.toString(a.prototype & 0xFFFF));
            f.put("arp.hw.size", Integer.toString(a.hlen));
            f.put("arp.proto.size", Integer.toString(a.plen));
            f.put("arp.opcode", Integer.toString(a.operation & 0xFFFF));
            f.put("arp.src.hw_mac", Format.mac(a.sender_hardaddr));
            f.put("arp.src.proto_ipv4", Format.ip(a.sender_protoaddr));
            f.put("arp.dst.hw_mac", Format.mac(a.target_hardaddr));
            f.put("arp.dst.proto_ipv4", Format.ip(a.target_protoaddr));
        }
        if (p instanceof IPPacket) {
            IPPacket ip = (IPPacket) p;
            if (ip.version == 4) {
                ipv4(f, "", ip);
            } else {
                f.put("ipv6.tclass", Integer.toString(ip.priority & 0xFF));
                f.put("ipv6.flow", Integer.toString(ip.flow_label));
                f.put("ipv6.plen", Integer.toString(ip.length));
                f.put("ipv6.nxt", Integer.toString(ip.protocol));
                f.put("ipv6.hlim", Integer.toString(ip.hop_limit));
                f.put("ipv6.src", Format.ip(ip.src_ip));
                f.put("ipv6.dst", Format.ip(ip.dst_ip));
                if (ip.options != null) {
                    for (IPv6Option o : ip.options) option(f, o);
                }
            }
        }
        if (p instanceof TCPPacket) {
            TCPPacket t = (TCPPacket) p;
            f.put("tcp.srcport", Integer.toString(t.src_port));
            f.put("tcp.dstport", Integer.toString(t.dst_port));
            f.put("tcp.seq_raw", Long.toString(t.sequence));
            f.put("tcp.ack_raw", Long.toString(t.ack_num));
            int flags = (t.rsv1 ? 0x80 : 0) | (t.rsv2 ? 0x40 : 0) | (t.urg ? 0x20 : 0) | (t.ack ? 0x10 : 0)
                    | (t.psh ? 0x08 : 0) | (t.rst ? 0x04 : 0) | (t.syn ? 0x02 : 0) | (t.fin ? 0x01 : 0);
            f.put("tcp.flags", Integer.toString(flags));
            f.put("tcp.window_size_value", Integer.toString(t.window));
            f.put("tcp.urgent_pointer", Integer.toString(t.urgent_pointer & 0xFFFF));
            f.put("tcp.hdr_len", Integer.toString(20 + (t.tcp_option == null ? 0 : t.tcp_option.length)));
        }
        if (p instanceof UDPPacket) {
            UDPPacket u = (UDPPacket) p;
            f.put("udp.srcport", Integer.toString(u.src_port));
            f.put("udp.dstport", Integer.toString(u.dst_port));
            f.put("udp.length", Integer.toString(u.udp_length));
        }
        if (p instanceof ICMPPacket) {
            ICMPPacket i = (ICMPPacket) p;
            int type = i.type & 0xFF;
            f.put("icmp.type", Integer.toString(type));
            f.put("icmp.code", Integer.toString(i.code & 0xFF));
            f.put("icmp.checksum", Integer.toString(i.checksum & 0xFFFF));
            if (type == 0 || type == 8 || type == 13 || type == 14 || type == 17 || type == 18) {
                f.put("icmp.ident", Integer.toString(i.id & 0xFFFF));
                f.put("icmp.seq", Integer.toString(i.seq & 0xFFFF));
            }
            if (type == 3 && i.code == 4) f.put("icmp.mtu", Integer.toString(i.mtu & 0xFFFF));
            if (type == 5) f.put("icmp.redir_gw", Format.ip(i.redirect_ip));
            if (type == 17 || type == 18) f.put("icmp.address_mask", Format.ip(int4(i.subnetmask)));
            if (type == 13 || type == 14) {
                f.put("icmp.originate_timestamp", Integer.toUnsignedString(i.orig_timestamp));
                f.put("icmp.receive_timestamp", Integer.toUnsignedString(i.recv_timestamp));
                f.put("icmp.transmit_timestamp", Integer.toUnsignedString(i.trans_timestamp));
            }
            if (i.ippacket != null) ipv4(f, "quoted.", i.ippacket);
        }
        return f;
    }

    /** The fields of one frame as the view gives them, named as in {@link #fields}. */
    static Map<String, String> view(FrameView v) {
        Map<String, String> f = new LinkedHashMap<>();
        f.put("frame.len", Integer.toString(v.wireLength()));
        f.put("frame.cap_len", Integer.toString(v.caplen()));
        if (v.link() == FrameBatch.LINK_ETHERNET) {
            f.put("eth.dst", mac(v.macDestination()));
            f.put("eth.src", mac(v.macSource()));
        }
        // tshark names 802.1ad service tags apart from 802.1Q tags.
        for (int t = 0; t < v.vlanCount(); t++) {
            String tag = v.vlanTpid(t) == 0x88A8 ? "ieee8021ad." : "vlan.";
            f.merge(tag + "id", Integer.toString(v.vlanTci(t) & 0xFFF), (a, b) -> a + "|" + b);
            f.merge(tag + "priority", Integer.toString(v.vlanTci(t) >>> 13), (a, b) -> a + "|" + b);
        }
        if (v.network() == FrameBatch.NETWORK_IPV4) {
            f.put("ip.src", Format.ip(int4(v.ipv4Source())));
            f.put("ip.dst", Format.ip(int4(v.ipv4Destination())));
            f.put("ip.hdr_len", Integer.toString(v.transportOffset() - v.networkOffset()));
            f.put("ip.proto", Integer.toString(v.byteAt(v.networkOffset() + 9)));
        } else if (v.network() == FrameBatch.NETWORK_IPV6) {
            f.put("ipv6.src", Format.ip(long16(v.ipv6SourceHigh(), v.ipv6SourceLow())));
            f.put("ipv6.dst", Format.ip(long16(v.ipv6DestinationHigh(), v.ipv6DestinationLow())));
        } else if (v.network() == FrameBatch.NETWORK_ARP) {
            f.put("arp.opcode", Integer.toString(v.arpOperation()));
        }
        switch (v.protocol()) {
            case 6:
                f.put("tcp.srcport", Integer.toString(v.sourcePort()));
                f.put("tcp.dstport", Integer.toString(v.destinationPort()));
                f.put("tcp.seq_raw", Long.toString(v.tcpSequence()));
                f.put("tcp.ack_raw", Long.toString(v.tcpAcknowledgement()));
                f.put("tcp.flags", Integer.toString(v.tcpFlags()));
                f.put("tcp.window_size_value", Integer.toString(v.tcpWindow()));
                f.put("tcp.hdr_len", Integer.toString(v.transportLength()));
                f.put("tcp.len", Integer.toString(v.payloadLength()));
                break;
            case 17:
                f.put("udp.srcport", Integer.toString(v.sourcePort()));
                f.put("udp.dstport", Integer.toString(v.destinationPort()));
                break;
            case 1:
                f.put("icmp.type", Integer.toString(v.icmpType()));
                f.put("icmp.code", Integer.toString(v.icmpCode()));
                break;
            case 58:
                f.put("icmpv6.type", Integer.toString(v.icmpType()));
                f.put("icmpv6.code", Integer.toString(v.icmpCode()));
                break;
            default: break;
        }
        return f;
    }

    static String mac(long m) {
        byte[] b = new byte[6];
        for (int i = 0; i < 6; i++) b[i] = (byte) (m >>> (40 - 8 * i));
        return Format.mac(b);
    }

    static byte[] long16(long high, long low) {
        byte[] b = new byte[16];
        for (int i = 0; i < 8; i++) {
            b[i] = (byte) (high >>> (56 - 8 * i));
            b[8 + i] = (byte) (low >>> (56 - 8 * i));
        }
        return b;
    }

    static void ipv4(Map<String, String> f, String prefix, IPPacket ip) {
        int tos = (ip.priority & 7) << 5 | (ip.d_flag ? 0x10 : 0) | (ip.t_flag ? 0x08 : 0) | (ip.r_flag ? 0x04 : 0)
                | (ip.rsv_tos & 3);
        f.put(prefix + "ip.dsfield", Integer.toString(tos));
        f.put(prefix + "ip.flags.rb", ip.rsv_frag ? "1" : "0");
        f.put(prefix + "ip.flags.df", ip.dont_frag ? "1" : "0");
        f.put(prefix + "ip.flags.mf", ip.more_frag ? "1" : "0");
        f.put(prefix + "ip.frag_offset", Integer.toString(ip.offset));
        f.put(prefix + "ip.len", Integer.toString(ip.length));
        f.put(prefix + "ip.id", Integer.toString(ip.ident));
        f.put(prefix + "ip.ttl", Integer.toString(ip.hop_limit));
        f.put(prefix + "ip.proto", Integer.toString(ip.protocol));
        f.put(prefix + "ip.src", Format.ip(ip.src_ip));
        f.put(prefix + "ip.dst", Format.ip(ip.dst_ip));
        f.put(prefix + "ip.hdr_len", Integer.toString(20 + (ip.option == null ? 0 : ip.option.length)));
    }

    static void option(Map<String, String> f, IPv6Option o) {
        switch (o.type) {
            case IPv6Option.HOP_BY_HOP_OPTION: f.put("ipv6.hopopts.len", Integer.toString(o.hlen & 0xFF)); break;
            case IPv6Option.DESTINATION_OPTION: f.put("ipv6.dstopts.len", Integer.toString(o.hlen & 0xFF)); break;
            case IPv6Option.ROUTING_OPTION:
                f.put("ipv6.routing.type", Integer.toString(o.routing_type & 0xFF));
                f.put("ipv6.routing.segleft", Integer.toString(o.segment_left & 0xFF));
                break;
            case IPv6Option.FRAGMENT_OPTION:
                f.put("ipv6.fraghdr.offset", Integer.toString((o.offset & 0xFFFF) >> 3));
                f.put("ipv6.fraghdr.more", o.m_flag ? "1" : "0");
                f.put("ipv6.fraghdr.ident", Integer.toUnsignedString(o.identification));
                break;
            case IPv6Option.AH_OPTION:
                f.put("ah.spi", Integer.toUnsignedString(o.spi));
                f.put("ah.sequence", Integer.toUnsignedString(o.sequence));
                break;
            default: break;
        }
    }

    static byte[] int4(int v) {
        return new byte[] {(byte) (v >> 24), (byte) (v >> 16), (byte) (v >> 8), (byte) v};
    }
}
