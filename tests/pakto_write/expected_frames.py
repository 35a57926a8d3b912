#!/usr/bin/python3
# Builds the expected frames of EncoderTest with scapy, which computes every
# length and checksum itself, and prints them as "name hex" lines; the table
# in EncoderTest.java holds this output. Run: /usr/bin/python3 expected_frames.py
from scapy.all import ARP, ICMP, IP, IPv6, TCP, UDP, Ether, Raw, checksum, raw
import struct

MAC_SRC, MAC_DST = "02:00:00:00:00:01", "02:00:00:00:00:02"
A, B, C = "127.0.0.1", "127.0.0.2", "127.0.0.3"


def pad(frame):
    return frame + b"\0" * max(0, 60 - len(frame))


def eth(t):
    return Ether(dst=MAC_DST, src=MAC_SRC, type=t)


def icmp_raw(body):
    """An ICMP message given with a zero checksum field, checksum filled in."""
    c = checksum(body)
    return body[:2] + struct.pack("!H", c) + body[4:]


def ipv4(proto, payload, **kw):
    return raw(IP(src=A, dst=B, ttl=64, id=0, proto=proto, **kw) / Raw(payload))


frames = {}
frames["arp_request"] = pad(raw(Ether(dst="ff:ff:ff:ff:ff:ff", src=MAC_SRC, type=0x806) /
                            ARP(hwtype=1, ptype=0x800, hwlen=6, plen=4, op=1, hwsrc=MAC_SRC, psrc=A,
                                hwdst="00:00:00:00:00:00", pdst=B)))
frames["tcp_v4"] = pad(raw(eth(0x800) / IP(tos=0xB0, id=0x1234, flags="DF", frag=0, ttl=64, src=A, dst=B) /
                       TCP(sport=40000, dport=80, seq=0x01020304, ack=0xA0B0C0D0, flags="SA", window=65535,
                           urgptr=7) / Raw(b"0123456789")))
frames["ip_protocol_89"] = pad(raw(eth(0x800) / IP(flags="MF", frag=1, ttl=1, id=0, proto=89, src=A, dst=B) /
                               Raw(bytes(i & 0xFF for i in range(100)))))
frames["icmp_echo_empty"] = pad(raw(eth(0x800) / IP(ttl=64, id=0, src=A, dst=B) /
                                ICMP(type=8, code=0, id=0x0102, seq=0x0304)))
frames["icmp_echo_odd"] = pad(raw(eth(0x800) / IP(ttl=64, id=0, src=A, dst=B) /
                              ICMP(type=8, code=0, id=0x0102, seq=0x0304) / Raw(b"abc")))
# Data chosen so that the UDP checksum computes to 0 and is sent as 0xFFFF.
base = UDP(sport=1, dport=2) / Raw(b"\0\0")
s = IP(src=A, dst=B, ttl=64, id=0) / base
c0 = raw(s)[26:28]
word = struct.unpack("!H", c0)[0]  # checksum with data 0000
frames["udp_checksum_ffff"] = pad(raw(eth(0x800) / IP(src=A, dst=B, ttl=64, id=0) /
                                  UDP(sport=1, dport=2) / Raw(struct.pack("!H", word))))
frames["tcp_2000_cut_no_link"] = raw(IP(ttl=64, id=0, src=A, dst=B) /
                                     TCP(sport=1, dport=2, seq=0, ack=0, flags="FEC", window=0) /
                                     Raw(bytes((i * 7) & 0xFF for i in range(1560))))
quoted = bytes.fromhex("45000000005500000100000000" "7f000002" "7f000003")[:12] + bytes.fromhex("7f0000027f000003")
frames["icmp_time_exceeded_quoting"] = pad(raw(eth(0x800)) + ipv4(1, icmp_raw(
    bytes([11, 0, 0, 0, 0, 0, 0, 0]) + quoted + bytes(4))))
frames["icmp_time_exceeded_bare"] = pad(raw(eth(0x800)) + ipv4(1, icmp_raw(bytes([11, 0]) + bytes(10))))
frames["icmp_redirect"] = pad(raw(eth(0x800)) + ipv4(1, icmp_raw(
    bytes([5, 1, 0, 0, 127, 0, 0, 9]) + quoted + bytes(4))))
frames["icmp_timestamp"] = pad(raw(eth(0x800)) + ipv4(1, icmp_raw(
    bytes([13, 0, 0, 0, 0x12, 0x34, 0x00, 0x01]) + struct.pack("!III", 1, 0x80000000, 0xFFFFFFFF))))
frames["icmp_mask_reply"] = pad(raw(eth(0x800)) + ipv4(1, icmp_raw(
    bytes([18, 0, 0, 0, 0, 7, 0, 8]) + struct.pack("!I", 0xFFFFFF00))))
frames["icmp_other_type"] = pad(raw(eth(0x800)) + ipv4(1, icmp_raw(bytes([15, 0, 0, 0, 0, 5, 0, 6]) + b"xyz")))
frames["ipv6_flow_label"] = pad(raw(eth(0x86DD) / IPv6(tc=0, fl=0x123, nh=59, hlim=64, src="::1", dst="::1")))
frames["ipv6_flow_label_spill"] = pad(raw(eth(0x86DD) / IPv6(tc=0x21, fl=0xABCDE, nh=59, hlim=64, src="::1",
                                                           dst="::1")))
frames["udp_v6"] = raw(eth(0x86DD) / IPv6(tc=0x2A, fl=0xABCDE, hlim=64, src="::1", dst="::1") /
                       UDP(sport=5353, dport=9) / Raw(b"\x01\x02\x03\x04"))
frames["tcp_v6"] = raw(eth(0x86DD) / IPv6(hlim=64, src="::1", dst="::1") /
                       TCP(sport=443, dport=50000, seq=1, ack=2, flags="PA", window=512) / Raw(b"hi"))
v6icmp = icmp_raw(bytes([8, 0, 0, 0, 0, 1, 0, 2]) + b"v6")
frames["icmp_over_ipv6"] = raw(eth(0x86DD) / IPv6(hlim=64, nh=1, src="::1", dst="::1") / Raw(v6icmp))
frames["other_ethertype"] = pad(raw(eth(0x88B5) / Raw(bytes(range(50)))))
frames["no_link_header"] = bytes(range(100, 170))
frames["arp_with_data"] = pad(raw(Ether(dst=MAC_DST, src=MAC_SRC, type=0x806) /
                              ARP(hwtype=1, ptype=0x800, hwlen=6, plen=4, op=2, hwsrc=MAC_SRC, psrc=A,
                                  hwdst=MAC_DST, pdst=B)) + bytes.fromhex("deadbeef"))
body = bytearray(28)
body[0:8] = bytes([0, 1, 8, 0, 16, 4, 0, 1])
body[8:24] = bytes(range(0x10, 0x20))
body[14:18] = bytes(range(0xA0, 0xA4))
body[18:28] = bytes(range(0x20, 0x2A))
body[24:28] = bytes(range(0xB0, 0xB4))
frames["arp_long_addresses_clipped"] = pad(raw(Ether(dst=MAC_DST, src=MAC_SRC, type=0x806)) + bytes(body))

for name, frame in frames.items():
    print(name, frame.hex())
