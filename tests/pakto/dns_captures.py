#!/usr/bin/python3
"""DNS captures made with scapy for the message tests: queries and answers
over UDP (IPv4 and IPv6, one answer fragmented), of every common type, with
compression, EDNS0 (options, an extended rcode), and over TCP (two messages
in one segment, one over three); then messages cut short and names that
loop or lead forward.

usage: dns_captures.py OUT.pcap"""
import functools
import sys

from scapy.all import (DNS, DNSQR, DNSRR, DNSRROPT, EDNS0TLV, IP, TCP, UDP, Ether, IPv6, Raw, fragment,
                       wrpcap)
from scapy.layers.dns import DNSRRSOA

CLIENT, SERVER = "10.0.0.2", "10.0.0.1"
frames = []
t = [1700000000.0]


def add(p):
    t[0] += 0.001
    p.time = t[0]
    frames.append(p)


def udp(src, dst, sport, dport, payload, v6=False):
    if v6:
        src, dst = ("2001:db8::2", "2001:db8::1") if src == CLIENT else ("2001:db8::1", "2001:db8::2")
    ip = IPv6(src=src, dst=dst) if v6 else IP(src=src, dst=dst)
    return Ether(src="02:00:00:00:00:02", dst="02:00:00:00:00:01") / ip / UDP(sport=sport, dport=dport) / payload


def chain(records):
    """Records one after another (a list would make one packet per record)."""
    return functools.reduce(lambda a, b: a / b, records) if records else None


def exchange(qid, qname, qtype, answers=(), ns=(), ar=(), rcode=0, v6=False, sport=40000, **extra):
    q = DNS(id=qid, rd=1, qd=DNSQR(qname=qname, qtype=qtype), ar=extra.get("qar"))
    add(udp(CLIENT, SERVER, sport, 53, q, v6))
    r = DNS(id=qid, qr=1, rd=1, ra=1, rcode=rcode, qd=DNSQR(qname=qname, qtype=qtype),
            an=chain(answers), ns=chain(ns), ar=chain(ar))
    add(udp(SERVER, CLIENT, 53, sport, r, v6))


exchange(0x1234, "example.com", "A", [DNSRR(rrname="example.com", type="A", ttl=300, rdata="192.0.2.1")])
exchange(0x1235, "example.com", "AAAA", [DNSRR(rrname="example.com", type="AAAA", ttl=300, rdata="2001:db8::10")],
         v6=True)
exchange(0x1236, "www.example.com", "A", [
    DNSRR(rrname="www.example.com", type="CNAME", ttl=60, rdata="web.example.com"),
    DNSRR(rrname="web.example.com", type="A", ttl=60, rdata="192.0.2.80"),
    DNSRR(rrname="web.example.com", type="A", ttl=60, rdata="192.0.2.81")])
def wire_name(dotted):
    return b"".join(bytes([len(label)]) + label.encode() for label in dotted.split(".")) + b"\0"


exchange(0x1237, "example.com", "MX", [DNSRR(rrname="example.com", type="MX", ttl=60,
                                             rdata=b"\x00\x0a" + wire_name("mail.example.com"))],
         ar=[DNSRR(rrname="mail.example.com", type="A", ttl=60, rdata="192.0.2.25")])
exchange(0x1238, "example.com", "TXT", [DNSRR(rrname="example.com", type="TXT", ttl=60,
                                              rdata=["v=spf1 -all", "second string"])])
exchange(0x1239, "example.com", "NS", [DNSRR(rrname="example.com", type="NS", ttl=3600, rdata="ns1.example.com"),
                                       DNSRR(rrname="example.com", type="NS", ttl=3600, rdata="ns2.example.com")])
exchange(0x123a, "1.2.0.192.in-addr.arpa", "PTR", [DNSRR(rrname="1.2.0.192.in-addr.arpa", type="PTR", ttl=60,
                                                         rdata="host.example.com")])
exchange(0x123b, "_xmpp._tcp.example.com", "SRV", [DNSRR(rrname="_xmpp._tcp.example.com", type="SRV", ttl=60,
                                                        rdata=bytes.fromhex("000a00141495") +
                                                        wire_name("xmpp.example.com"))])
exchange(0x123c, "nothing.example.com", "A", ns=[DNSRRSOA(rrname="example.com", ttl=60, mname="ns1.example.com",
                                                          rname="admin.example.com", serial=2024010101,
                                                          refresh=7200, retry=3600, expire=1209600, minimum=300)],
         rcode=3)
exchange(0x123d, "example.com", "CAA", [DNSRR(rrname="example.com", type="CAA", ttl=60,
                                              rdata=b"\x00\x05issueletsencrypt.org")])
exchange(0x123e, "example.com", "HTTPS", [DNSRR(rrname="example.com", type=65, ttl=60,
                                                rdata=b"\x00\x01\x00\x00\x01\x00\x03\x02h2")])
# EDNS0: a query with a cookie, a response with DO and an extended rcode (BADVERS, 16).
opt_q = DNSRROPT(rclass=1232, rdata=[EDNS0TLV(optcode=10, optdata=b"\x01\x02\x03\x04\x05\x06\x07\x08")])
exchange(0x123f, "example.org", "A", [DNSRR(rrname="example.org", type="A", ttl=60, rdata="192.0.2.9")],
         ar=[DNSRROPT(rclass=4096, z=0x8000)], qar=opt_q)
exchange(0x1240, "example.org", "A", ar=[DNSRROPT(rclass=4096, extrcode=1)], rcode=0)
# A large answer, fragmented.
big = DNS(id=0x1241, qr=1, qd=DNSQR(qname="big.example.com", qtype="TXT"),
          an=DNSRR(rrname="big.example.com", type="TXT", ttl=60, rdata=["x" * 200] * 12))
add(udp(CLIENT, SERVER, 40001, 53, DNS(id=0x1241, rd=1, qd=DNSQR(qname="big.example.com", qtype="TXT"))))
for f in fragment(IP(src=SERVER, dst=CLIENT, id=777) / UDP(sport=53, dport=40001) / big, fragsize=1000):
    add(Ether(src="02:00:00:00:00:01", dst="02:00:00:00:00:02") / f)

# DNS over TCP: handshake, two queries in one segment, an answer over three segments.
def tcp(src, dst, sport, dport, flags, seq, ack, payload=b""):
    return (Ether(src="02:00:00:00:00:02", dst="02:00:00:00:00:01") / IP(src=src, dst=dst) /
            TCP(sport=sport, dport=dport, flags=flags, seq=seq, ack=ack) / Raw(payload))


def framed(m):
    b = bytes(m)
    return len(b).to_bytes(2, "big") + b


q1 = framed(DNS(id=0x2001, rd=1, qd=DNSQR(qname="tcp1.example.com", qtype="A")))
q2 = framed(DNS(id=0x2002, rd=1, qd=DNSQR(qname="tcp2.example.com", qtype="AAAA")))
a1 = framed(DNS(id=0x2001, qr=1, qd=DNSQR(qname="tcp1.example.com", qtype="A"),
                an=DNSRR(rrname="tcp1.example.com", type="A", ttl=5, rdata="192.0.2.101")))
cs, ss = 1000, 5000
add(tcp(CLIENT, SERVER, 41000, 53, "S", cs, 0))
add(tcp(SERVER, CLIENT, 53, 41000, "SA", ss, cs + 1))
add(tcp(CLIENT, SERVER, 41000, 53, "A", cs + 1, ss + 1))
add(tcp(CLIENT, SERVER, 41000, 53, "PA", cs + 1, ss + 1, q1 + q2))
add(tcp(SERVER, CLIENT, 53, 41000, "PA", ss + 1, cs + 1 + len(q1 + q2), a1[:1]))
add(tcp(SERVER, CLIENT, 53, 41000, "PA", ss + 2, cs + 1 + len(q1 + q2), a1[1:20]))
add(tcp(SERVER, CLIENT, 53, 41000, "PA", ss + 21, cs + 1 + len(q1 + q2), a1[20:]))
add(tcp(CLIENT, SERVER, 41000, 53, "FA", cs + 1 + len(q1 + q2), ss + 1 + len(a1)))
add(tcp(SERVER, CLIENT, 53, 41000, "FA", ss + 1 + len(a1), cs + 2 + len(q1 + q2)))
add(tcp(CLIENT, SERVER, 41000, 53, "A", cs + 2 + len(q1 + q2), ss + 2 + len(a1)))

# Cut short and malformed: a response cut inside its answer; a name with a
# pointer to itself; a pointer forward; a label of a type not in use.
whole = bytes(DNS(id=0x3001, qr=1, qd=DNSQR(qname="cut.example.com"),
                  an=DNSRR(rrname="cut.example.com", type="A", ttl=5, rdata="192.0.2.5")))
add(udp(SERVER, CLIENT, 53, 40002, Raw(whole[:-3])))
header = bytes.fromhex("3002" "0100" "0001" "0000" "0000" "0000")
add(udp(CLIENT, SERVER, 40003, 53, Raw(header + b"\xc0\x0c\x00\x01\x00\x01")))
add(udp(CLIENT, SERVER, 40004, 53, Raw(bytes.fromhex("3003") + header[2:] + b"\xc0\x20\x00\x01\x00\x01" + b"\x00" * 20)))
add(udp(CLIENT, SERVER, 40005, 53, Raw(bytes.fromhex("3004") + header[2:] + b"\x41ab\x00\x00\x01\x00\x01")))
wrpcap(sys.argv[1], frames)
