#!/usr/bin/python3
"""Differential test: the fields that reach Java for a few thousand varied
frames (made here with scapy) equal what tshark prints for the same frames:
the typed objects' fields, and the bulk path view's on the same capture and
on VLAN-tagged, Linux cooked (SLL, SLL2) and null-link captures.

usage: tshark_diff.py WORKDIR java-command...   (the Java command prints the
fields of the capture file named as its last argument, see FieldDump; with
--view before the file, the view's fields)"""
import ipaddress
import random
import subprocess
import sys

from scapy.all import (ARP, ICMP, IP, TCP, UDP, CookedLinux, Dot1AD, Dot1Q, Ether, ICMPv6DestUnreach,
                       ICMPv6EchoReply, ICMPv6EchoRequest, ICMPv6ND_NS, IPerror, IPerror6, IPOption_NOP,
                       IPOption_RR, IPv6, IPv6ExtHdrDestOpt, IPv6ExtHdrFragment, IPv6ExtHdrHopByHop,
                       IPv6ExtHdrRouting, Loopback, Raw, UDPerror, wrpcap)
from scapy.layers.l2 import CookedLinuxV2
from scapy.layers.ipsec import AH

FRAMES = 3000
WIDE_FRAMES = 400  # per capture of the wider link types


def mac(r):
    return "02:%02x:%02x:%02x:%02x:%02x" % tuple(r.randrange(256) for _ in range(5))


def ip4(r):
    return "10.%d.%d.%d" % (r.randrange(256), r.randrange(256), r.randrange(1, 255))


def ip6(r):
    return str(ipaddress.IPv6Address(bytes([0x20, 0x01, 0x0d, 0xb8] + [r.randrange(256) for _ in range(12)])))


def payload(r, limit=300):
    return Raw(bytes(r.randrange(256) for _ in range(r.choice([0, 1, 7, 40, r.randrange(limit)]))))


def tcp(r):
    options = r.choice([[], [("MSS", 1460)], [("MSS", 1400), ("NOP", None), ("WScale", 7), ("SAckOK", b"")],
                        [("NOP", None), ("NOP", None), ("Timestamp", (r.randrange(2**32), r.randrange(2**32)))]])
    return TCP(sport=r.randrange(65536), dport=r.randrange(65536), seq=r.randrange(2**32), ack=r.randrange(2**32),
               flags=r.randrange(256), window=r.randrange(65536), urgptr=r.randrange(65536), options=options)


def ipv4(r, **extra):
    options = r.choice([[], [], [IPOption_NOP(), IPOption_NOP(), IPOption_NOP(), IPOption_NOP()], [IPOption_RR()]])
    flags = r.choice([0, 2, 4])  # reserved or don't-fragment: whole packets only
    return IP(src=ip4(r), dst=ip4(r), tos=r.randrange(256), id=r.randrange(65536), flags=flags,
              ttl=r.randrange(256), options=options, **extra)


def icmp(r):
    kind = r.randrange(6)
    if kind == 0:
        return ICMP(type=r.choice([0, 8]), id=r.randrange(65536), seq=r.randrange(65536)) / payload(r)
    if kind == 1:
        return ICMP(type=3, code=r.choice([1, 3, 4]), nexthopmtu=r.randrange(65536)) / \
            IPerror(src=ip4(r), dst=ip4(r), id=r.randrange(65536), ttl=r.randrange(256)) / \
            UDPerror(sport=r.randrange(65536), dport=r.randrange(65536))
    if kind == 2:
        return ICMP(type=11, code=r.randrange(2)) / IPerror(src=ip4(r), dst=ip4(r), proto=6) / Raw(bytes(8))
    if kind == 3:
        return ICMP(type=5, code=r.randrange(4), gw=ip4(r)) / IPerror(src=ip4(r), dst=ip4(r)) / Raw(bytes(8))
    if kind == 4:
        return ICMP(type=r.choice([13, 14]), id=r.randrange(65536), seq=r.randrange(65536),
                    ts_ori=r.randrange(2**31), ts_rx=r.randrange(2**31), ts_tx=r.randrange(2**31))
    return ICMP(type=r.choice([17, 18]), id=r.randrange(65536), seq=r.randrange(65536), addr_mask=ip4(r))


def ipv6(r):
    head = IPv6(src=ip6(r), dst=ip6(r), tc=r.randrange(256), fl=r.randrange(2**20), hlim=r.randrange(256))
    chain = []
    for ext in r.sample(["hbh", "route", "dest", "frag", "ah"], r.randrange(4)):
        if ext == "hbh" and not chain:
            chain.append(IPv6ExtHdrHopByHop())
        elif ext == "route":
            chain.append(IPv6ExtHdrRouting(addresses=[ip6(r) for _ in range(r.randrange(1, 3))], segleft=1))
        elif ext == "dest":
            chain.append(IPv6ExtHdrDestOpt())
        elif ext == "frag":
            chain.append(IPv6ExtHdrFragment(offset=0, m=0, id=r.randrange(2**32)))
        elif ext == "ah":
            chain.append("ah")
    udp = r.randrange(2)
    upper = UDP(sport=r.randrange(65536), dport=r.randrange(65536)) / payload(r) if udp else tcp(r) / payload(r)
    # scapy fills in no next header after an authentication header: name it.
    numbers = {IPv6ExtHdrRouting: 43, IPv6ExtHdrDestOpt: 60, IPv6ExtHdrFragment: 44}
    for i, layer in enumerate(chain):
        if layer == "ah":
            after = chain[i + 1] if i + 1 < len(chain) else None
            nh = 51 if after == "ah" else numbers[type(after)] if after is not None else (17 if udp else 6)
            chain[i] = AH(nh=nh, spi=r.randrange(1, 2**32), seq=r.randrange(2**32), payloadlen=4, icv=bytes(12))
    packet = head
    for layer in chain:
        packet = packet / layer
    return packet / upper


def frame(r):
    kind = r.randrange(100)
    eth = Ether(src=mac(r), dst=mac(r))
    if kind < 30:
        return eth / ipv4(r) / tcp(r) / payload(r)
    if kind < 50:
        return eth / ipv4(r) / UDP(sport=r.randrange(65536), dport=r.randrange(65536)) / payload(r)
    if kind < 65:
        return eth / ipv4(r) / icmp(r)
    if kind < 90:
        return eth / ipv6(r)
    return eth / ARP(op=r.choice([1, 2]), hwsrc=mac(r), psrc=ip4(r), hwdst=mac(r), pdst=ip4(r))


def icmp6(r):
    src, dst = ip6(r), ip6(r)
    kind = r.randrange(4)
    if kind == 0:
        return IPv6(src=src, dst=dst) / ICMPv6EchoRequest(id=r.randrange(65536), seq=r.randrange(65536)) / payload(r)
    if kind == 1:
        return IPv6(src=src, dst=dst) / ICMPv6EchoReply(id=r.randrange(65536), seq=r.randrange(65536))
    if kind == 2:
        return IPv6(src=src, dst=dst) / ICMPv6DestUnreach(code=r.randrange(5)) / \
            IPerror6(src=dst, dst=ip6(r)) / UDPerror(sport=r.randrange(65536), dport=r.randrange(65536))
    return IPv6(src=src, dst=dst, hlim=255) / ICMPv6ND_NS(tgt=ip6(r))


def network(r, arp=True):
    """A network packet of the mix, with ICMPv6, for the wider link types."""
    kind = r.randrange(100 if arp else 90)
    if kind < 25:
        return ipv4(r) / tcp(r) / payload(r)
    if kind < 45:
        return ipv4(r) / UDP(sport=r.randrange(65536), dport=r.randrange(65536)) / payload(r)
    if kind < 55:
        return ipv4(r) / icmp(r)
    if kind < 75:
        return ipv6(r)
    if kind < 90:
        return icmp6(r)
    return ARP(op=r.choice([1, 2]), hwsrc=mac(r), psrc=ip4(r), hwdst=mac(r), pdst=ip4(r))


def vlan(r):
    eth = Ether(src=mac(r), dst=mac(r))
    tags = r.choice([[Dot1Q], [Dot1Q, Dot1Q], [Dot1AD, Dot1Q]])
    for tag in tags:
        eth = eth / tag(vlan=r.randrange(4096), prio=r.randrange(8))
    return eth / network(r)


def sll(r):
    return CookedLinux(pkttype=r.choice([0, 1, 4]), lladdrtype=1, lladdrlen=6,
                       src=bytes(r.randrange(256) for _ in range(6)) + bytes(2)) / network(r)


def sll2(r):
    return CookedLinuxV2(pkttype=r.choice([0, 1, 4]), lladdrtype=1, lladdrlen=6, ifindex=r.randrange(1, 9),
                         src=bytes(r.randrange(256) for _ in range(6)) + bytes(2)) / network(r)


def null(r):
    packet = network(r, arp=False)
    # AF_INET, and the three values of AF_INET6 that BSD systems use.
    return Loopback(type=2 if IP in packet else r.choice([24, 28, 30])) / packet


def number(value):
    v = value.strip()
    if v in ("True", "False"):
        return v == "True" and 1 or 0
    try:
        return int(v, 0)
    except ValueError:
        pass
    try:
        return str(ipaddress.ip_address(v))
    except ValueError:
        return v.lower()


def compare(capture, java, frames, required):
    """Compares the Java fields of every frame of the capture with tshark's;
    returns the number of mismatches."""
    lines = subprocess.run(java + [capture], check=True, capture_output=True, text=True).stdout.splitlines()
    if len(lines) != frames:
        sys.exit("%s: Java delivered %d frames, not %d" % (capture, len(lines), frames))
    ours = []
    keys = set()
    for line in lines:
        cells = line.split("\t")[1:]
        fields = dict(cell.split("=", 1) for cell in cells)
        keys.update(k.replace("quoted.", "") for k in fields)
        ours.append(fields)
    keys = sorted(keys | {"tcp.srcport", "udp.srcport", "icmp.type", "icmpv6.type", "arp.opcode"})
    command = ["tshark", "-r", capture, "-T", "fields", "-E", "separator=\t", "-E", "occurrence=a",
               "-E", "aggregator=|", "-o", "ip.defragment:FALSE"]
    for k in keys:
        command += ["-e", k]
    rows = subprocess.run(command, check=True, capture_output=True, text=True).stdout.splitlines()
    if len(rows) != frames:
        sys.exit("%s: tshark printed %d frames, not %d" % (capture, len(rows), frames))

    mismatches = 0
    compared = 0
    for index, (fields, row) in enumerate(zip(ours, rows)):
        theirs = dict(zip(keys, row.split("\t")))
        for key, value in fields.items():
            occurrence = 1 if key.startswith("quoted.") else 0
            values = theirs.get(key.replace("quoted.", ""), "").split("|")
            # A field that Java gives for every occurrence (VLAN tags) is compared whole.
            expected = "|".join(values) if "|" in value else values[occurrence] if occurrence < len(values) else ""
            compared += 1
            if [number(v) for v in expected.split("|")] != [number(v) for v in value.split("|")]:
                mismatches += 1
                if mismatches <= 20:
                    print("%s frame %d: %s: Java %r, tshark %r" % (capture, index + 1, key, value, expected))
        # The other way round: a layer that tshark decoded is in Java too
        # (except the transport header inside an ICMP error's quote, which
        # only tshark decodes).
        for key in required:
            quoted = ("icmp.type" in fields or "icmpv6.type" in fields) and key in ("tcp.srcport", "udp.srcport")
            if theirs.get(key, "").split("|")[0] and key not in fields and not quoted:
                mismatches += 1
                print("%s frame %d: %s: tshark %r, missing in Java" % (capture, index + 1, key, theirs[key]))
    print("%s: %d frames, %d field values compared, %d mismatches" % (capture, frames, compared, mismatches))
    return mismatches, ours


def require(ours, kinds):
    counts = {k: sum(1 for f in ours if k in f) for k in kinds}
    print("frames with:", counts)
    if any(v == 0 for v in counts.values()):
        sys.exit("a kind of frame is missing from the mix")


def main():
    workdir, java = sys.argv[1], sys.argv[2:]
    r = random.Random(20261231)
    capture = workdir + "/tshark_diff.pcap"
    wrpcap(capture, [frame(r) for _ in range(FRAMES)])

    typed = ("tcp.srcport", "udp.srcport", "icmp.type", "arp.opcode", "ah.spi", "ipv6.fraghdr.ident")
    mismatches, ours = compare(capture, java, FRAMES, typed)
    require(ours, ("tcp.srcport", "udp.srcport", "icmp.type", "arp.opcode", "ipv6.src", "ah.spi",
                   "ipv6.fraghdr.ident", "ipv6.routing.type", "quoted.ip.src"))

    # The view, on the same capture and on the wider link types.
    layers = ("tcp.srcport", "udp.srcport", "icmp.type", "icmpv6.type", "arp.opcode")
    bad, _ = compare(capture, java + ["--view"], FRAMES, layers)
    mismatches += bad
    # scapy would write null-link frames as DLT_LOOP, whose family is in network byte order.
    for name, make, linktype, kinds in (("vlan", vlan, None, layers + ("vlan.id", "ieee8021ad.id")),
                                        ("sll", sll, None, layers), ("sll2", sll2, None, layers),
                                        ("null", null, 0, layers[:-1])):
        wide = "%s/tshark_diff_%s.pcap" % (workdir, name)
        wrpcap(wide, [make(r) for _ in range(WIDE_FRAMES)], linktype=linktype)
        bad, ours = compare(wide, java + ["--view"], WIDE_FRAMES, layers)
        mismatches += bad
        require(ours, kinds + ("ipv6.src",))
    sys.exit(1 if mismatches else 0)


if __name__ == "__main__":
    main()
