#!/usr/bin/python3
"""Seed inputs of the conversation fuzz target, made with scapy: a TCP
exchange with reordering and a retransmission, IPv4 and IPv6 fragments
(overlapping too), and UDP. Each input: a link byte (0: Ethernet), then per
frame a 2-byte length, a 1-byte time step in milliseconds and the bytes.

usage: fuzz_seeds.py DIR"""
import os
import struct
import sys

from scapy.all import IP, TCP, UDP, Ether, IPv6, IPv6ExtHdrFragment, Raw, fragment, fragment6, raw


def eth(p):
    return Ether(src="02:00:00:00:00:01", dst="02:00:00:00:00:02") / p


def seed(name, frames):
    with open(os.path.join(sys.argv[1], name), "wb") as f:
        f.write(b"\0")
        for i, p in enumerate(frames):
            b = raw(p)
            f.write(struct.pack(">HB", len(b), i % 3) + b)


a, b = "10.0.0.1", "10.0.0.2"
tcp = [eth(IP(src=a, dst=b) / TCP(sport=1000, dport=80, flags="S", seq=4294967200)),
       eth(IP(src=b, dst=a) / TCP(sport=80, dport=1000, flags="SA", seq=7, ack=4294967201))]
data = [eth(IP(src=a, dst=b) / TCP(sport=1000, dport=80, flags="PA", seq=(4294967201 + 40 * i) % 2**32) / Raw(bytes([65 + i]) * 40))
        for i in range(5)]
tcp += [data[0], data[2], data[1], data[1], data[4], data[3],
        eth(IP(src=b, dst=a) / TCP(sport=80, dport=1000, flags="PA", seq=8) / Raw(b"reply")),
        eth(IP(src=a, dst=b) / TCP(sport=1000, dport=80, flags="FA", seq=(4294967201 + 200) % 2**32)),
        eth(IP(src=b, dst=a) / TCP(sport=80, dport=1000, flags="FA", seq=13))]
seed("tcp", tcp)
big = IP(src=a, dst=b, id=9) / UDP(sport=5, dport=6) / Raw(bytes(range(256)) * 6)
pieces = fragment(big, fragsize=400)
seed("ipv4_fragments", [eth(x) for x in pieces[::-1] + pieces[:1]])
v6 = IPv6(src="2001:db8::1", dst="2001:db8::2") / IPv6ExtHdrFragment(id=5) / TCP(sport=1, dport=2, flags="S") / Raw(b"z" * 3000)
seed("ipv6_fragments", [eth(x) for x in fragment6(v6, 1280)] + [eth(fragment6(v6, 1280)[1])])
seed("udp", [eth(IP(src=a, dst=b) / UDP(sport=53, dport=1053) / Raw(b"q" * 30)),
             eth(IPv6(src="2001:db8::1", dst="2001:db8::2") / UDP(sport=53, dport=1053) / Raw(b"r" * 30))])
# TCP inside tunnels: VXLAN, GRE with key and sequence, MPLS, Geneve with an option, IP in IP.
from scapy.all import GRE  # noqa: E402
from scapy.contrib.geneve import GENEVE  # noqa: E402
from scapy.contrib.mpls import MPLS  # noqa: E402
from scapy.layers.vxlan import VXLAN  # noqa: E402
inner = [x[IP] for x in tcp[:4]]
outer = IP(src="192.0.2.1", dst="192.0.2.2")
seed("tunnels", [eth(outer / UDP(sport=9, dport=4789) / VXLAN(vni=5) / eth(inner[0])),
                 eth(outer / GRE(key_present=1, key=3, seqnum_present=1) / inner[1]),
                 Ether(src="02:00:00:00:00:01", dst="02:00:00:00:00:02") / MPLS(label=16, s=1) / inner[2],
                 eth(outer / UDP(sport=9, dport=6081) / GENEVE(vni=7, proto=0x6558, optionlen=1,
                                                               options=b"\1\2\3\0") / eth(inner[3])),
                 eth(outer / inner[3])])
