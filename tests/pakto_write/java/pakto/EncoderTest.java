package pakto;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static pakto.SendSupport.*;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.function.Supplier;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import pakto.packet.ARPPacket;
import pakto.packet.ICMPPacket;
import pakto.packet.IPPacket;
import pakto.packet.Packet;
import pakto.packet.TCPPacket;
import pakto.packet.UDPPacket;

/**
 * Frames built from packet objects and sent on lo, captured by libpcap alone,
 * equal byte for byte the frames that scapy builds for the same headers
 * (expected_frames.txt, made by expected_frames.py, with scapy's own lengths
 * and checksums); tshark then validates every checksum of the capture.
 * Runs as root in a network namespace of its own.
 */
class EncoderTest {
    static Map<String, String> expected = new LinkedHashMap<>();

    @BeforeAll
    static void readExpected() throws IOException {
        for (String line : Files.readAllLines(Path.of(System.getProperty("pakto.testdir"), "expected_frames.txt"))) {
            String[] f = line.split(" ");
            expected.put(f[0], f[1]);
        }
    }

    static ARPPacket arp(int op, byte[] targetMac) {
        ARPPacket a = new ARPPacket();
        a.hardtype = 1;
        a.prototype = 0x0800;
        a.hlen = 6;
        a.plen = 4;
        a.operation = (short) op;
        a.sender_hardaddr = MAC_SRC;
        a.sender_protoaddr = hex("7f000001");
        a.target_hardaddr = targetMac;
        a.target_protoaddr = hex("7f000002");
        return a;
    }

    static ICMPPacket icmp(int type, int code) {
        ICMPPacket p = ipv4(new ICMPPacket());
        p.type = (byte) type;
        p.code = (byte) code;
        return p;
    }

    static IPPacket quoted() {
        IPPacket q = new IPPacket();
        q.version = 4;
        q.hop_limit = 1;
        q.ident = 0x55;
        q.protocol = 17; // not written in a quoted header
        q.src_ip = hex("7f000002");
        q.dst_ip = hex("7f000003");
        return q;
    }

    /** The cases, in sending order; each name is a line of expected_frames.txt. */
    static Map<String, Supplier<Packet>> cases() {
        Map<String, Supplier<Packet>> c = new LinkedHashMap<>();
        c.put("arp_request", () -> {
            ARPPacket a = arp(1, new byte[6]);
            a.datalink = ether(hex("ffffffffffff"), 0x0806);
            return a;
        });
        c.put("tcp_v4", () -> {
            TCPPacket t = ipv4(new TCPPacket());
            t.priority = 5;
            t.d_flag = true;
            t.ident = 0x1234;
            t.dont_frag = true;
            t.src_port = 40000;
            t.dst_port = 80;
            t.sequence = 0x01020304L;
            t.ack_num = 0xA0B0C0D0L;
            t.syn = true;
            t.ack = true;
            t.window = 65535;
            t.urgent_pointer = 7;
            t.data = "0123456789".getBytes();
            return t;
        });
        c.put("ip_protocol_89", () -> {
            IPPacket p = ipv4(new IPPacket());
            p.protocol = 89;
            p.more_frag = true;
            p.offset = 1;
            p.hop_limit = 1;
            p.data = counting(100, 1);
            return p;
        });
        c.put("icmp_echo_empty", () -> {
            ICMPPacket p = icmp(8, 0);
            p.id = 0x0102;
            p.seq = 0x0304;
            return p;
        });
        c.put("icmp_echo_odd", () -> {
            ICMPPacket p = icmp(8, 0);
            p.id = 0x0102;
            p.seq = 0x0304;
            p.data = "abc".getBytes();
            return p;
        });
        c.put("udp_checksum_ffff", () -> {
            UDPPacket u = ipv4(new UDPPacket());
            u.src_port = 1;
            u.dst_port = 2;
            // Chosen so that the checksum computes to 0.
            u.data = hex(expected.get("udp_checksum_ffff").substring(84, 88));
            return u;
        });
        c.put("tcp_2000_cut_no_link", () -> {
            TCPPacket t = ipv4(new TCPPacket());
            t.datalink = bareLink();
            t.src_port = 1;
            t.dst_port = 2;
            t.fin = true;
            t.rsv1 = true;
            t.rsv2 = true;
            t.data = counting(2000, 7);
            return t;
        });
        c.put("icmp_time_exceeded_quoting", () -> {
            ICMPPacket p = icmp(11, 0);
            p.ippacket = quoted();
            p.data = "not sent".getBytes();
            return p;
        });
        c.put("icmp_time_exceeded_bare", () -> {
            ICMPPacket p = icmp(11, 0);
            p.data = "not sent".getBytes();
            return p;
        });
        c.put("icmp_redirect", () -> {
            ICMPPacket p = icmp(5, 1);
            p.redirect_ip = hex("7f000009");
            p.ippacket = quoted();
            return p;
        });
        c.put("icmp_timestamp", () -> {
            ICMPPacket p = icmp(13, 0);
            p.id = 0x1234;
            p.seq = 1;
            p.orig_timestamp = 1;
            p.recv_timestamp = 0x80000000;
            p.trans_timestamp = -1;
            p.data = "not sent".getBytes();
            return p;
        });
        c.put("icmp_mask_reply", () -> {
            ICMPPacket p = icmp(18, 0);
            p.id = 7;
            p.seq = 8;
            p.subnetmask = 0xFFFFFF00;
            return p;
        });
        c.put("icmp_other_type", () -> {
            ICMPPacket p = icmp(15, 0);
            p.id = 5;
            p.seq = 6;
            p.data = "xyz".getBytes();
            return p;
        });
        c.put("ipv6_flow_label", () -> {
            IPPacket p = ipv6(new IPPacket());
            p.flow_label = 0x123;
            p.protocol = 59;
            return p;
        });
        c.put("ipv6_flow_label_spill", () -> {
            IPPacket p = ipv6(new IPPacket());
            p.priority = 0x20;
            p.flow_label = 0x1ABCDE; // bit 20 lands in the traffic class
            p.protocol = 59;
            return p;
        });
        c.put("udp_v6", () -> {
            UDPPacket u = ipv6(new UDPPacket());
            u.priority = 0x2A;
            u.flow_label = 0xABCDE;
            u.protocol = 99; // overwritten with 17
            u.src_port = 5353;
            u.dst_port = 9;
            u.data = hex("01020304");
            return u;
        });
        c.put("tcp_v6", () -> {
            TCPPacket t = ipv6(new TCPPacket());
            t.src_port = 443;
            t.dst_port = 50000;
            t.sequence = 1;
            t.ack_num = 2;
            t.psh = true;
            t.ack = true;
            t.window = 512;
            t.data = "hi".getBytes();
            return t;
        });
        c.put("icmp_over_ipv6", () -> {
            ICMPPacket p = ipv6(new ICMPPacket());
            p.type = 8;
            p.id = 1;
            p.seq = 2;
            p.data = "v6".getBytes();
            return p;
        });
        c.put("other_ethertype", () -> {
            Packet p = new Packet();
            p.datalink = ether(0x88B5);
            p.data = counting(50, 1);
            return p;
        });
        c.put("no_link_header", () -> {
            Packet p = new Packet();
            p.data = hex(expected.get("no_link_header"));
            return p;
        });
        c.put("arp_with_data", () -> {
            ARPPacket a = arp(2, MAC_DST);
            a.datalink = ether(0x0806);
            a.data = hex("deadbeef");
            return a;
        });
        c.put("arp_long_addresses_clipped", () -> {
            ARPPacket a = arp(1, null);
            a.datalink = ether(0x0806);
            a.hlen = 16;
            a.sender_hardaddr = counting(16, 1);
            for (int i = 0; i < 16; i++) a.sender_hardaddr[i] = (byte) (0x10 + i);
            a.sender_protoaddr = hex("a0a1a2a3");
            a.target_hardaddr = new byte[16];
            for (int i = 0; i < 16; i++) a.target_hardaddr[i] = (byte) (0x20 + i);
            a.target_protoaddr = hex("b0b1b2b3");
            return a;
        });
        return c;
    }

    @Test
    void framesEqualScapyAndChecksumsPassTshark() throws Exception {
        Map<String, Supplier<Packet>> cases = cases();
        assertEquals(expected.keySet(), cases.keySet(), "every expected frame has a case");
        Grab grab = new Grab("lo", cases.size(), null);
        try (PaktoSender sender = PaktoSender.openDevice(loopback())) {
            for (Supplier<Packet> c : cases.values()) sender.sendPacket(c.get());
        }
        List<PcapRecord> frames = grab.frames();
        int i = 0;
        for (String name : cases.keySet()) {
            PcapRecord r = frames.get(i++);
            assertEquals(expected.get(name), hex(r.bytes()), name);
            assertEquals(r.caplen(), r.len(), name);
        }

        // tshark with checksum validation: every IPv4, TCP, UDP and ICMP
        // checksum of the capture is good (status 1), none bad or unchecked.
        // The header quoted by an ICMP error (the second IPv4 status) keeps
        // a zero checksum field and is not counted.
        List<String> lines = run("tshark", "-r", grab.file.toString(), "-o", "ip.check_checksum:TRUE",
                "-o", "tcp.check_checksum:TRUE", "-o", "udp.check_checksum:TRUE", "-T", "fields",
                "-e", "frame.number", "-e", "ip.checksum.status", "-e", "tcp.checksum.status",
                "-e", "udp.checksum.status", "-e", "icmp.checksum.status");
        assertEquals(cases.size(), lines.size());
        int checked = 0;
        for (String line : lines) {
            String[] f = line.split("\t", -1);
            f[1] = f[1].split(",")[0];
            for (int k = 1; k < f.length; k++) {
                for (String status : f[k].split(",")) {
                    if (status.isEmpty()) continue;
                    assertEquals("1", status, "checksum status in frame " + f[0] + ": " + line);
                    checked++;
                }
            }
        }
        // 11 IPv4 headers, 2 TCP, 2 UDP and 9 ICMP messages; the frame without
        // link header is not dissected (scapy's bytes cover its checksums).
        assertEquals(24, checked, "checksums that tshark validated: " + String.join(" / ", lines));
    }
}
