#!/usr/bin/python3
# Writes the capture file that WriterTest reads back and writes again:
#   make_fixture.py OUT.pcap [--nano] [--big] [--pcapng [--micro]]
# A little-endian pcap (Ethernet, snapshot length 65535) with frames of every
# kind, time stamps of their own, one frame with Ethernet fill, one longer
# than 1600 bytes and one cut by the snapshot length (caplen < len).
# --nano: time stamps with nine digits (the nanosecond magic number);
# --big: big-endian; --pcapng: a pcapng file whose interface has a
# nanosecond resolution (if_tsresol 9); with --micro, the default resolution.
import struct
import sys

from scapy.all import (ARP, ICMP, IP, IPv6, TCP, UDP, Ether, IPv6ExtHdrFragment, IPv6ExtHdrHopByHop, Raw,
                       raw)

E = Ether(dst="02:00:00:00:00:02", src="02:00:00:00:00:01")
records = [
    # (frame bytes, wire length or None for the frame's own)
    (raw(Ether(dst="ff:ff:ff:ff:ff:ff", src="02:00:00:00:00:01") /
         ARP(op=1, hwsrc="02:00:00:00:00:01", psrc="127.0.0.1", pdst="127.0.0.2")) + bytes(18), None),
    (raw(E / IP(src="127.0.0.1", dst="127.0.0.2") /
         TCP(sport=1000, dport=80, flags="PA", options=[("MSS", 1460), ("NOP", None), ("NOP", None)]) /
         Raw(b"GET / HTTP/1.0\r\n\r\n")), None),
    (raw(E / IPv6(src="::1", dst="::2") / IPv6ExtHdrHopByHop() / IPv6ExtHdrFragment(id=7) /
         UDP(sport=53, dport=5353) / Raw(b"six" * 10)), None),
    (raw(E / IP(src="127.0.0.1", dst="127.0.0.2") / ICMP(type=8, id=1, seq=2) / Raw(bytes(range(56)))), None),
    (raw(E / IP(src="127.0.0.2", dst="127.0.0.1") / ICMP(type=11) /
         raw(IP(src="127.0.0.1", dst="127.0.0.3", ttl=1) / UDP(sport=1, dport=33434)))[:14 + 20 + 8 + 28], None),
    (raw(E / IP(src="127.0.0.1", dst="127.0.0.2") / UDP(sport=9, dport=9) / Raw(bytes(i & 0xFF for i in range(3000)))),
     None),
    (raw(E / IP(src="127.0.0.1", dst="127.0.0.2") / TCP(sport=5, dport=6) / Raw(b"x" * 20))[:40], 74),
    (raw(Ether(dst="02:00:00:00:00:02", src="02:00:00:00:00:01", type=0x88B5) / Raw(bytes(range(100)))), None),
    (raw(E / IP(src="127.0.0.1", dst="127.0.0.2", options=b"\x01\x01\x01\x00") / UDP(sport=7, dport=7) /
         Raw(b"opt")), None),
]

pcapng = "--pcapng" in sys.argv
nano = "--nano" in sys.argv or pcapng and "--micro" not in sys.argv
order = ">" if "--big" in sys.argv else "<"


def stamp(i):
    """Seconds and the fraction of record i: nanoseconds or microseconds."""
    return 1700000000 + i * 1000, (i * 123456789 + 7) % 1000000000 if nano else (i * 123457) % 1000000


def block(kind, body):
    """A pcapng block: type, total length, body padded to 4 bytes, total length."""
    body += bytes(-len(body) % 4)
    return struct.pack(order + "II", kind, len(body) + 12) + body + struct.pack(order + "I", len(body) + 12)


with open(sys.argv[1], "wb") as out:
    if pcapng:
        out.write(block(0x0A0D0D0A, struct.pack(order + "IHHq", 0x1A2B3C4D, 1, 0, -1)))
        # Link type, reserved, snapshot length; if_tsresol 9 (10^-9 s), end of options.
        resolution = struct.pack(order + "HH", 9, 1) + b"\x09\0\0\0" if nano else b""
        out.write(block(1, struct.pack(order + "HHI", 1, 0, 65535) + resolution + struct.pack(order + "HH", 0, 0)))
        for i, (frame, wire) in enumerate(records):
            sec, frac = stamp(i)
            units = sec * (1000000000 if nano else 1000000) + frac
            out.write(block(6, struct.pack(order + "IIIII", 0, units >> 32, units & 0xFFFFFFFF, len(frame),
                                           wire or len(frame)) + frame))
        sys.exit(0)
    out.write(struct.pack(order + "IHHiIII", 0xA1B23C4D if nano else 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
    for i, (frame, wire) in enumerate(records):
        sec, frac = stamp(i)
        out.write(struct.pack(order + "IIII", sec, frac, len(frame), wire or len(frame)))
        out.write(frame)
