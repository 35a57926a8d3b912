#!/usr/bin/python3
"""The conversation tools against tshark and against the bytes that were
sent: TCP streams made here with scapy (reordered, duplicated, overlapping
retransmissions, sequence wrap, mid-stream pickup, port reuse, carried in
IPv4 and IPv6 fragments), and, as root, real TCP over loopback in a network
namespace of its own (then impaired with scapy, as this kernel may lack
netem). Each stream's two directions from `follow -w` must equal the bytes
sent and tshark's `-z follow,tcp,raw,N`; `flows --json` must count what
`-z conv,tcp` and `-z conv,udp` count.

usage: conversations_test.py WORKDIR JAVA LIBRARY JAR TESTJAR"""
import json
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import time
from decimal import Decimal

from scapy.all import IP, TCP, UDP, Ether, IPv6, IPv6ExtHdrFragment, Raw, fragment, fragment6
from scapy.all import PcapWriter
from scapy.all import wrpcap as scapy_wrpcap

WORK, JAVA, LIBRARY, JAR, TESTJAR = sys.argv[1:6]
failures = []


def wrpcap(path, packets):
    # libpcap cuts frames to the file's snapshot length; loopback frames reach 64 KiB and more.
    scapy_wrpcap(path, packets, snaplen=262144)


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def java(cls, *args, cp=JAR):
    return subprocess.run([JAVA, "-Xcheck:jni", "-Dpakto.library=" + LIBRARY, "-cp", cp, cls, *args],
                          capture_output=True)


def tshark(*args):
    out = subprocess.run(["tshark", "-n", *args], capture_output=True, check=True)
    return out.stdout.decode()


def tshark_follow(path, n):
    """The two directions of stream n as tshark's follow,tcp,raw prints them."""
    a, b, nodes = bytearray(), bytearray(), False
    for line in tshark("-r", path, "-q", "-z", "follow,tcp,raw,%d" % n).splitlines():
        if line.startswith("Node 1:"):
            nodes = True
        elif nodes and line.startswith("="):
            break
        elif nodes and line:
            (b if line.startswith("\t") else a).extend(bytes.fromhex(line.strip()))
    return bytes(a), bytes(b)


def tshark_streams(path):
    out = tshark("-r", path, "-T", "fields", "-e", "tcp.stream")
    return len({s for s in out.split() if s})


def follow_all(path, name):
    """Every stream's directions as `follow -w` writes them, and its stderr."""
    out = os.path.join(WORK, name + ".streams")
    shutil.rmtree(out, ignore_errors=True)
    r = java("pakto.tool.Follow", "-r", path, "-w", out)
    check(r.returncode == 0, "%s: follow -w exited %d: %s" % (name, r.returncode, r.stderr.decode()))
    streams = {}
    for f in os.listdir(out) if os.path.isdir(out) else []:
        _, n, side = f[:-4].split("-")
        streams.setdefault(int(n), {})[side] = open(os.path.join(out, f), "rb").read()
    return streams, r.stderr.decode()


def compare_streams(path, name, expected=None):
    """follow -w against tshark for every stream, and against the bytes sent."""
    streams, _ = follow_all(path, name)
    count = tshark_streams(path)
    check(len(streams) == count, "%s: %d streams, tshark %d" % (name, len(streams), count))
    if expected is not None:
        check(count == len(expected), "%s: tshark finds %d streams, not the %d sent" % (name, count, len(expected)))
    for n in range(count):
        mine = streams.get(n, {})
        theirs = tshark_follow(path, n)
        for i, side in enumerate("ab"):
            m, t = mine.get(side), theirs[i]
            sent = expected[n][i] if expected is not None else None
            if sent is not None:
                check(m == sent, "%s: stream %d %s differs from the bytes sent" % (name, n, side))
            if sent is not None and t != sent and m == sent:
                print("note: %s: stream %d %s: tshark's follow has %d bytes, not the %d sent" % (name, n, side, len(t), len(sent)))
            else:
                check(m == t, "%s: stream %d %s: %s bytes, tshark %d" % (name, n, side, None if m is None else len(m), len(t)))


def tshark_size(n):
    """A byte count as tshark's conversation table writes it."""
    if n < 10000:
        return "%d bytes" % n
    if n < 10000000:
        return "%d kB" % (n // 1000)
    return "%d MB" % (n // 1000000)


def conv_counts(path, kind):
    """tshark's -z conv,KIND: {endpoints: [{source endpoint: (frames, bytes text)}]}."""
    rows = {}
    for line in tshark("-r", path, "-q", "-z", "conv," + kind).splitlines():
        if "<->" not in line:
            continue
        left, right = line.split("<->")
        a = left.split()[0]
        f = right.split()
        b = f[0]
        # "<-" (B to A) frames and bytes, then "->" (A to B), each bytes with its unit
        rows.setdefault(frozenset((a, b)), []).append({a: (int(f[4]), f[5] + " " + f[6]),
                                                       b: (int(f[1]), f[2] + " " + f[3])})
    return {k: sorted(v, key=repr) for k, v in rows.items()}


FLOWS_READ = {}


def flows_json(path):
    key = (path, os.stat(path).st_mtime_ns, os.stat(path).st_size)  # each capture is read once
    if key not in FLOWS_READ:
        r = java("pakto.tool.Flows", "-r", path, "--json")
        check(r.returncode == 0, "flows --json exited %d: %s" % (r.returncode, r.stderr.decode()))
        FLOWS_READ[key] = [json.loads(line) for line in r.stdout.decode().splitlines()]
    return FLOWS_READ[key]


def flows_counts(path, kind):
    rows = {}
    for j in flows_json(path):
        if j["proto"] != kind:
            continue
        # tshark writes an IPv6 endpoint without brackets too
        a, b = "%s:%d" % (j["a"], j["a_port"]), "%s:%d" % (j["b"], j["b_port"])
        rows.setdefault(frozenset((a, b)), []).append({a: (j["frames_ab"], tshark_size(j["bytes_ab"])),
                                                       b: (j["frames_ba"], tshark_size(j["bytes_ba"]))})
    return {k: sorted(v, key=repr) for k, v in rows.items()}


def stream_bytes(path):
    """Exact wire bytes per TCP stream and direction, summed from tshark's fields."""
    sums = {}
    out = tshark("-r", path, "-T", "fields", "-E", "separator=,", "-e", "tcp.stream", "-e", "tcp.srcport",
                 "-e", "frame.len", "tcp")
    for line in out.splitlines():
        n, port, length = line.split(",")
        sums.setdefault(int(n), {}).setdefault(int(port), 0)
        sums[int(n)][int(port)] += int(length)
    return sums


def compare_conv(path, name, kinds=("tcp", "udp")):
    for kind in kinds:
        theirs, mine = conv_counts(path, kind), flows_counts(path, kind)
        check(mine == theirs, "%s: conv,%s differs:\n  flows  %s\n  tshark %s" % (name, kind, mine, theirs))
    exact = {j["stream"]: {j["a_port"]: j["bytes_ab"], j["b_port"]: j["bytes_ba"]}
             for j in flows_json(path) if j["proto"] == "tcp"}
    theirs = stream_bytes(path)
    exact = {n: {p: b for p, b in d.items() if b} for n, d in exact.items()}
    check(exact == theirs, "%s: wire bytes per stream differ:\n  flows  %s\n  tshark %s" % (name, exact, theirs))


# --- scapy-made TCP ---------------------------------------------------------

T0 = 1700000000.0


def ETH():
    # Addresses given: scapy would otherwise look them up on the host's network.
    return Ether(src="02:00:00:00:00:01", dst="02:00:00:00:00:02")


class Session:
    """A TCP connection's packets in the order they were sent."""

    def __init__(self, a, b, ap, bp, isn_a, isn_b, v6=False, mss=1000):
        self.a, self.b, self.ap, self.bp, self.v6, self.mss = a, b, ap, bp, v6, mss
        self.seq = {0: isn_a, 1: isn_b}
        self.sent = {0: bytearray(), 1: bytearray()}
        self.packets = []

    def ip(self, d):
        src, dst = (self.a, self.b) if d == 0 else (self.b, self.a)
        return IPv6(src=src, dst=dst) if self.v6 else IP(src=src, dst=dst)

    def segment(self, d, flags, data=b"", seq=None):
        sp, dp = (self.ap, self.bp) if d == 0 else (self.bp, self.ap)
        s = self.seq[d] if seq is None else seq
        p = ETH() / self.ip(d) / TCP(sport=sp, dport=dp, flags=flags, seq=s % 2**32,
                                       ack=self.seq[1 - d] % 2**32) / Raw(data)
        self.packets.append(p)
        return p

    def handshake(self):
        self.segment(0, "S")
        self.seq[0] += 1
        self.segment(1, "SA")
        self.seq[1] += 1
        self.segment(0, "A")

    def send(self, d, data):
        for i in range(0, len(data), self.mss):
            chunk = data[i:i + self.mss]
            self.segment(d, "PA", chunk)
            self.seq[d] += len(chunk)
            self.sent[d].extend(chunk)

    def close(self):
        for d in (0, 1):
            self.segment(d, "FA")
            self.seq[d] += 1
        self.segment(0, "A")

    def expected(self):
        return bytes(self.sent[0]), bytes(self.sent[1])


def stamp(packets, start=T0, step=0.0005):
    for i, p in enumerate(packets):
        p.time = start + i * step
    return packets


def impaired(packets, r, has_data=lambda p: p.haslayer(Raw) and len(p[Raw].load) > 0, copy=lambda p: p.copy()):
    """Reordered neighbours and exact duplicates, as a lossy path shows them."""
    out = list(packets)
    data = [i for i, p in enumerate(out) if has_data(p)]
    for i in data[::7]:
        if i + 1 < len(out):
            out[i], out[i + 1] = out[i + 1], out[i]
    for i in data[3::11]:
        out.insert(min(len(out), i + 5), copy(out[i]))
    return out


def pcap_records(path):
    """A pcap file's header and its records (record header, frame bytes), as they are."""
    raw = open(path, "rb").read()
    head, at, records = raw[:24], 24, []
    while at + 16 <= len(raw):
        caplen = struct.unpack("<I", raw[at + 8:at + 12])[0]
        records.append(raw[at:at + 16 + caplen])
        at += 16 + caplen
    return head, records


def tcp_data_length(record):
    """TCP payload bytes of an Ethernet/IPv4 record (0 for anything else)."""
    frame = record[16:]
    if len(frame) < 54 or frame[12:14] != b"\x08\x00" or frame[23] != 6:
        return 0
    ihl = (frame[14] & 15) * 4
    total = struct.unpack(">H", frame[16:18])[0]
    return total - ihl - (frame[14 + ihl + 12] >> 4) * 4


def overlap_retransmissions(s, r, count):
    """Segments that cover two neighbours' bytes at once, sent late."""
    extra = []
    for _ in range(count):
        d = r.randrange(2)
        sent = s.sent[d]
        if len(sent) < 3 * s.mss:
            continue
        start = r.randrange(len(sent) - 2 * s.mss)
        base = s.isn[d] + 1
        extra.append(s.segment(d, "PA", bytes(sent[start:start + 2 * s.mss - 17]), seq=base + start))
    return extra


def scapy_sessions():
    r = random.Random(18)
    body = lambda n: bytes(r.randrange(256) for _ in range(n))

    # Reordered, duplicated and overlapping, across the 32-bit wrap.
    s = Session("10.1.0.1", "10.1.0.2", 40001, 80, 2**32 - 30000, 2**32 - 7)
    s.isn = {0: 2**32 - 30000, 1: 2**32 - 7}
    s.handshake()
    s.send(0, b"GET /wrap HTTP/1.1\r\nHost: x\r\n\r\n" + body(60000))
    s.send(1, b"HTTP/1.1 200 OK\r\n\r\n" + body(90000))
    handshake, rest = s.packets[:3], s.packets[3:]
    s.packets = []
    extra = overlap_retransmissions(s, r, 12)
    s.packets = []
    s.close()
    mixed = handshake + impaired(rest, r) + extra + s.packets
    path = os.path.join(WORK, "impaired.pcap")
    wrpcap(path, stamp(mixed))
    compare_streams(path, "impaired", [s.expected()])
    compare_conv(path, "impaired")

    # Picked up mid-stream: the first 20 segments were not captured.
    cut = [p for p in mixed[23:]]
    path = os.path.join(WORK, "midstream.pcap")
    wrpcap(path, stamp(cut))
    compare_streams(path, "midstream")

    # The same addresses and ports twice: a new SYN after the close is a new stream.
    first = Session("10.2.0.1", "10.2.0.2", 40002, 25, 1000, 5000)
    first.handshake()
    first.send(0, b"HELO one\r\n")
    first.send(1, b"250 one\r\n")
    first.close()
    second = Session("10.2.0.1", "10.2.0.2", 40002, 25, 900000, 700000)
    second.handshake()
    second.send(0, b"HELO two\r\n" + body(3000))
    second.send(1, b"250 two\r\n")
    second.close()
    path = os.path.join(WORK, "reuse.pcap")
    wrpcap(path, stamp(first.packets + second.packets))
    compare_streams(path, "reuse", [first.expected(), second.expected()])
    compare_conv(path, "reuse")

    # IPv6, and TCP segments carried in fragments: IPv4 in order and
    # reversed, IPv6 in its fragment header; UDP fragmented too.
    v6 = Session("2001:db8::1", "2001:db8::2", 40003, 443, 77, 99, v6=True, mss=3000)
    v6.handshake()
    v6.send(0, body(20000))
    v6.send(1, body(9000))
    v6.close()
    v6frames = []
    for p in v6.packets:
        if len(p[Raw].load) > 0:
            ip = p[IPv6]
            frag = IPv6(src=ip.src, dst=ip.dst) / IPv6ExtHdrFragment(id=r.randrange(2**32)) / ip.payload
            pieces = fragment6(frag, 1280)
            v6frames.extend(ETH() / x for x in (pieces[::-1] if len(v6frames) % 2 else pieces))
        else:
            v6frames.append(p)
    v4 = Session("10.3.0.1", "10.3.0.2", 40004, 8080, 5, 6, mss=4000)
    v4.handshake()
    v4.send(0, body(24000))
    v4.send(1, body(12000))
    v4.close()
    v4frames = []
    for i, p in enumerate(v4.packets):
        if len(p[Raw].load) > 0:
            pieces = fragment(p[IP], fragsize=1480)
            v4frames.extend(ETH() / x for x in (pieces[::-1] if i % 2 else pieces))
        else:
            v4frames.append(p)
    udp = []
    for i in range(6):
        u = IP(src="10.4.0.1", dst="10.4.0.2", id=500 + i) / UDP(sport=5000, dport=6000) / Raw(body(3000 + i))
        pieces = fragment(u, fragsize=1000)
        udp.extend(ETH() / x for x in (pieces[::-1] if i % 2 else pieces))
    path = os.path.join(WORK, "fragments.pcap")
    wrpcap(path, stamp(v6frames + v4frames + udp))
    compare_streams(path, "fragments", [v6.expected(), v4.expected()])

    # Overlaps: IPv4 keeps the first copy of each byte; an IPv6 datagram
    # with overlapping fragments is dropped (its bytes become a gap).
    ov = Session("10.5.0.1", "10.5.0.2", 40005, 80, 10, 20, mss=2000)
    ov.handshake()
    data = body(2000)
    seg = ov.segment(0, "PA", data)
    ov.seq[0] += len(data)
    ov.sent[0].extend(data)
    ov.close()
    whole = bytes(seg[IP])
    header, payload = whole[:20], whole[20:]
    def frag4(offset, chunk, more):
        h = IP(header)
        h.flags, h.frag = ("MF" if more else 0), offset // 8
        return ETH() / IP(bytes(IP(src=h.src, dst=h.dst, id=h.id, proto=6, flags=h.flags, frag=h.frag) / Raw(chunk)))
    forged = bytearray(payload)
    forged[1000:1600] = b"X" * 600  # a later, different copy of bytes 1000-1599
    frames = [ov.packets[0], ov.packets[1], ov.packets[2],
              frag4(0, payload[:1600], True), frag4(1000, bytes(forged[1000:2016]), True),
              frag4(2016, payload[2016:], False)] + ov.packets[4:]
    path = os.path.join(WORK, "overlap4.pcap")
    wrpcap(path, stamp(frames))
    streams, _ = follow_all(path, "overlap4")
    check(streams.get(0, {}).get("a") == data, "overlap4: the first copy of overlapping IPv4 fragments must win")

    ov6 = Session("2001:db8::5", "2001:db8::6", 40006, 80, 10, 20, v6=True, mss=2000)
    ov6.handshake()
    lost = body(2000)
    seg = ov6.segment(0, "PA", lost)
    ov6.seq[0] += len(lost)
    after = ov6.segment(0, "PA", b"after")
    ov6.seq[0] += 5
    ov6.close()
    tcp6 = bytes(seg[IPv6].payload)
    def frag6(offset, chunk, more):
        return ETH() / IPv6(src=ov6.a, dst=ov6.b) / IPv6ExtHdrFragment(nh=6, id=4242, offset=offset // 8, m=int(more)) / Raw(chunk)
    frames = ov6.packets[:3] + [frag6(0, tcp6[:1200], True), frag6(1192, tcp6[1192:], False), after] + ov6.packets[-3:]
    path = os.path.join(WORK, "overlap6.pcap")
    wrpcap(path, stamp(frames))
    streams, errors = follow_all(path, "overlap6")
    # -w writes each byte at its offset: the dropped datagram's bytes are a hole.
    check(streams.get(0, {}).get("a") == bytes(2000) + b"after", "overlap6: the overlapping IPv6 datagram must be dropped: %r" % streams.get(0, {}).get("a", b"")[-40:])
    check("2000 bytes missing A>B" in errors, "overlap6: the dropped datagram must show as a gap: " + errors)

    # UDP and TCP counts of a mixed capture.
    path = os.path.join(WORK, "mixed.pcap")
    mix = first.packets + v4.packets + [ETH() / IP(src="10.6.0.%d" % (i % 3 + 1), dst="10.6.0.9") /
                                        UDP(sport=1000 + i % 4, dport=53) / Raw(body(i * 7)) for i in range(40)]
    mix += [ETH() / IP(src="10.6.0.9", dst="10.6.0.1") / UDP(sport=53, dport=1000) / Raw(b"r" * 9)] * 3
    wrpcap(path, stamp(mix))
    compare_conv(path, "mixed")

    # The documented example: the first request line of every connection.
    r = java("pakto.FirstLines", os.path.join(WORK, "impaired.pcap"), cp=JAR + ":" + TESTJAR)
    lines = r.stdout.decode().splitlines()
    check(lines == ["0 10.1.0.1:40001 > 10.1.0.2:80: GET /wrap HTTP/1.1"], "FirstLines printed %r %s" % (lines, r.stderr.decode()))
    # One direction as an InputStream.
    r = java("pakto.StreamCat", os.path.join(WORK, "reuse.pcap"), "1", "0", cp=JAR + ":" + TESTJAR)
    check(r.stdout == second.expected()[0], "openStream: stream 1 A>B: %r" % r.stdout[:40])


# --- encapsulations, link types and offloads ---------------------------------

def write_linktype(path, linktype, frames, snaplen=262144):
    """A pcap file of raw frames (bytes, time) with any link type."""
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, snaplen, linktype))
        for data, t in frames:
            f.write(struct.pack("<IIII", int(t), int(round((t % 1) * 1e6)), len(data), len(data)) + data)


def tunneled_session(name, n=0, v6=False):
    """A TCP connection whose IP packets the test wraps: the handshake, data both ways, the close."""
    r = random.Random(name)
    a, b = ("2001:db8:%d::1" % n, "2001:db8:%d::2" % n) if v6 else ("10.9.%d.1" % n, "10.9.%d.2" % n)
    s = Session(a, b, 41000 + n, 80, r.randrange(2**32), r.randrange(2**32), v6=v6, mss=1200)
    s.handshake()
    s.send(0, r.randbytes(5000))
    s.send(1, r.randbytes(9000))
    s.close()
    return s


def encapsulations():
    from scapy.all import GRE, Dot1AD, Dot1Q
    from scapy.contrib.erspan import ERSPAN_II, ERSPAN_III
    from scapy.contrib.geneve import GENEVE
    from scapy.contrib.gtp import GTP_U_Header, GTPPDUSessionContainer
    from scapy.contrib.mpls import MPLS
    from scapy.layers.ppp import PPP, PPPoE
    from scapy.layers.vxlan import VXLAN

    O4 = lambda: IP(src="192.0.2.1", dst="192.0.2.2")
    O6 = lambda: IPv6(src="2001:db8:ff::1", dst="2001:db8:ff::2")
    IE = lambda: Ether(src="02:00:00:00:01:01", dst="02:00:00:00:01:02")
    # name: (wrap the inner IP packet in a frame, inner IPv6, the tunnel list flows must show)
    cases = {
        "qinq": (lambda ip: ETH() / Dot1AD(vlan=10) / Dot1Q(vlan=20) / ip, False, None),
        "mpls": (lambda ip: ETH() / MPLS(label=100, s=0) / MPLS(label=200, s=1) / ip, False,
                 [{"kind": "mpls", "id": 200}]),
        "pppoe": (lambda ip: ETH() / PPPoE(sessionid=7) / PPP(proto=0x57 if IPv6 in ip else 0x21) / ip, True,
                  [{"kind": "pppoe", "id": 7}]),
        "gre": (lambda ip: ETH() / O4() / GRE(key_present=1, key=77, seqnum_present=1, sequence_number=5) / ip,
                False, [{"kind": "gre", "src": "192.0.2.1", "dst": "192.0.2.2", "id": 77}]),
        "gre_ethernet": (lambda ip: ETH() / O6() / GRE(proto=0x6558) / IE() / ip, False,
                         [{"kind": "gre", "src": "2001:db8:ff::1", "dst": "2001:db8:ff::2"}]),
        "erspan2": (lambda ip: ETH() / O4() / GRE(seqnum_present=1, proto=0x88BE) / ERSPAN_II(ver=1, session_id=9) /
                    IE() / ip, False, [{"kind": "erspan2", "src": "192.0.2.1", "dst": "192.0.2.2", "id": 9}]),
        "erspan1": (lambda ip: ETH() / O4() / GRE(proto=0x88BE) / IE() / ip, False,
                    [{"kind": "erspan1", "src": "192.0.2.1", "dst": "192.0.2.2"}]),
        "erspan3": (lambda ip: ETH() / O4() / GRE(seqnum_present=1, proto=0x22EB) / ERSPAN_III(session_id=11) /
                    IE() / Dot1Q(vlan=5) / ip, True,
                    [{"kind": "erspan3", "src": "192.0.2.1", "dst": "192.0.2.2", "id": 11}]),
        "vxlan": (lambda ip: ETH() / O4() / UDP(sport=51000, dport=4789) / VXLAN(vni=4242) / IE() / ip, False,
                  [{"kind": "vxlan", "src": "192.0.2.1", "dst": "192.0.2.2", "id": 4242}]),
        "geneve": (lambda ip: ETH() / O6() / UDP(sport=52000, dport=6081) /
                   GENEVE(vni=99, proto=0x6558, optionlen=2, options=b"\x01\x02\x03\x04\x00\x00\x00\x00") /
                   IE() / ip, True, [{"kind": "geneve", "src": "2001:db8:ff::1", "dst": "2001:db8:ff::2", "id": 99}]),
        "gtp": (lambda ip: ETH() / O4() / UDP(sport=2152, dport=2152) /
                GTP_U_Header(teid=0x1234, E=1, next_ex=0x85) / GTPPDUSessionContainer(type=1, QFI=9) / ip, True,
                [{"kind": "gtp", "src": "192.0.2.1", "dst": "192.0.2.2", "id": 0x1234}]),
        "ipip": (lambda ip: ETH() / O4() / ip, False, [{"kind": "ipip", "src": "192.0.2.1", "dst": "192.0.2.2"}]),
        "ipv6_in_ipv4": (lambda ip: ETH() / O4() / ip, True, [{"kind": "ipv6", "src": "192.0.2.1", "dst": "192.0.2.2"}]),
        "ipv6_in_ipv6": (lambda ip: ETH() / O6() / ip, True,
                         [{"kind": "ipv6", "src": "2001:db8:ff::1", "dst": "2001:db8:ff::2"}]),
        "vxlan_in_gre": (lambda ip: ETH() / O4() / GRE() / IP(src="198.51.100.1", dst="198.51.100.2") /
                         UDP(sport=53000, dport=4789) / VXLAN(vni=1) / IE() / ip, False,
                         [{"kind": "gre", "src": "192.0.2.1", "dst": "192.0.2.2"},
                          {"kind": "vxlan", "src": "198.51.100.1", "dst": "198.51.100.2", "id": 1}]),
    }
    # One capture, one connection per case after another (stream n is case n), a plain flow among them.
    frames, expected, tunnels = [], [], []
    for n, (name, (wrap, v6, tunnel)) in enumerate(sorted(cases.items())):
        s = tunneled_session(name, n, v6)
        inner = IPv6 if v6 else IP
        frames += [wrap(p[inner]) for p in s.packets]
        expected.append(s.expected())
        tunnels.append((name, tunnel))
    frames.insert(2, ETH() / IP(src="10.8.0.1", dst="10.8.0.2") / UDP(sport=7, dport=7) / Raw(b"plain"))
    path = os.path.join(WORK, "encapsulations.pcap")
    wrpcap(path, stamp(frames))
    compare_streams(path, "encapsulations", expected)
    compare_conv(path, "encapsulations", ("tcp",))
    got = {j["stream"]: j.get("tunnel") for j in flows_json(path) if j["proto"] == "tcp"}
    for n, (name, tunnel) in enumerate(tunnels):
        check(got.get(n, "none") == tunnel, "%s: the flow's tunnel list: %s" % (name, got.get(n, "no flow")))
    text = java("pakto.tool.Flows", "-r", path).stdout.decode()
    check("stream 14  tunnel gre 192.0.2.1>192.0.2.2, vxlan 198.51.100.1>198.51.100.2 id 1\n" in text,
          "the text line of a flow in two tunnels: %r" % [l for l in text.splitlines() if "stream 14 " in l])

    # Link types: (DLT value, the link header in front of an IPv4 or IPv6 packet).
    from scapy.layers.dot11 import Dot11, Dot11QoS, PrismHeader, RadioTap
    from scapy.layers.l2 import LLC, SNAP
    arcnet = lambda v6: (b"\xc4" if v6 else b"\xd4") + b"\x00\x00\x01"
    macs = dict(addr1="02:00:00:00:02:01", addr2="02:00:00:00:02:02", addr3="02:00:00:00:02:03")
    snap = lambda v6: LLC() / SNAP(code=0x86DD if v6 else 0x0800)
    qos = lambda v6: bytes(RadioTap() / Dot11(type=2, subtype=8, FCfield="to-DS", **macs) / Dot11QoS() / snap(v6))
    links = {
        "ppp": (9, lambda v6: b"\xff\x03" + (b"\x00\x57" if v6 else b"\x00\x21"), True),
        "ppp_serial": (50, lambda v6: b"\xff\x03\x00\x21", False),
        "ppp_cisco_hdlc": (50, lambda v6: b"\x0f\x00\x08\x00", False),
        "c_hdlc": (104, lambda v6: b"\x0f\x00\x86\xdd" if v6 else b"\x8f\x00\x08\x00", True),
        "ppp_ether": (51, None, False),
        "ppp_pppd": (166, lambda v6: b"\x01\x03\x00\x21", False),
        "frelay": (107, lambda v6: b"\x18\x41\x03" + (b"\x8e" if v6 else b"\xcc"), True),
        "frelay_snap": (107, lambda v6: b"\x18\x41\x03\x00\x80\x00\x00\x00\x08\x00", False),
        "mpls_link": (219, lambda v6: b"\x00\x06\x41\x40", False),
        "pflog": (117, lambda v6: bytes([61, 24 if v6 else 2]) + b"\x00" * 62, True),
        "wifi": (105, lambda v6: bytes(Dot11(type=2, FCfield="from-DS", **macs) / snap(v6)), False),
        "wifi_radiotap_qos": (127, qos, True),
        "wifi_prism": (119, lambda v6: bytes(PrismHeader() / Dot11(type=2, **macs) / snap(v6)), False),
        "nflog": (239, None, True),
        "ipoib": (242, lambda v6: b"\x60" + b"\x00" * 39 + (b"\x86\xdd\x00\x00" if v6 else b"\x08\x00\x00\x00"), True),
        "arcnet": (7, lambda v6: b"\x01\x02" + arcnet(v6), False),
        "arcnet_linux": (129, lambda v6: b"\x01\x02\x00\x00" + arcnet(v6), False),
        "arcnet_linux_v6": (129, lambda v6: b"\x01\x02\x00\x00" + arcnet(v6), True),
    }
    for n, (name, (dlt, head, v6)) in enumerate(sorted(links.items())):
        s = tunneled_session(name, 100 + n, v6)
        inner = IPv6 if v6 else IP
        path = os.path.join(WORK, "link_%s.pcap" % name)
        # PPPoE's length field counts the PPP protocol and the packet.
        pppoe = lambda ip: b"\x11\x00\x00\x2a" + struct.pack(">H", len(ip) + 2) + b"\x00\x21" + ip
        # NFLOG: family, version, group; a packet header TLV, then the payload TLV (lengths little-endian).
        nflog = lambda ip: (bytes([10 if v6 else 2, 0, 0, 5]) + struct.pack("<HH", 8, 1) + b"\x86\xdd\x03\x00" +
                            struct.pack("<HH", 4 + len(ip), 9) + ip + b"\x00" * (-len(ip) % 4))
        frame = {51: pppoe, 239: nflog}.get(dlt, lambda ip: head(v6) + ip)
        write_linktype(path, dlt, [(frame(bytes(p[inner])), T0 + i * 0.001) for i, p in enumerate(s.packets)])
        if dlt in (166, 219):  # tshark does not read these link types: the bytes sent are the reference
            streams, _ = follow_all(path, name)
            check(streams.get(0) == dict(zip("ab", s.expected())), "%s: the stream differs from the bytes sent" % name)
            continue
        compare_streams(path, name, [s.expected()])
        compare_conv(path, name, ("tcp",))

    # An unknown link type is reported once, by name, and its frames counted.
    path = os.path.join(WORK, "link_unknown.pcap")
    write_linktype(path, 195, [(b"\x00" * 60, T0 + i) for i in range(3)])
    for tool in ("pakto.tool.Flows", "pakto.tool.Follow"):
        r = java(tool, "-r", path, *(["-w", os.path.join(WORK, "unknown.streams")] if tool.endswith("Follow") else []))
        lines = r.stderr.decode().splitlines()
        check(r.returncode == 0 and len(lines) == 1 and "IEEE802_15_4" in lines[0] and "3 frames" in lines[0],
              "%s on an unknown link type: exit %d, %r" % (tool, r.returncode, lines))

    # Segmentation offload: IPv4 total length 0 (TSO), and above 64 KiB (BIG
    # TCP); an IPv6 jumbogram (hop-by-hop jumbo payload option).
    for n, (name, v6, size) in enumerate((("tso", False, 30000), ("big_tcp4", False, 150000),
                                          ("big_tcp6", True, 150000))):
        a, b = ("2001:db8:%d::1" % n, "2001:db8:%d::2" % n) if v6 else ("10.7.%d.1" % n, "10.7.%d.2" % n)
        s = Session(a, b, 42000 + n, 80, 1000 * n, 5000 * n, v6=v6, mss=1200)
        s.handshake()
        s.send(0, b"x" * 100)
        big = random.Random(size).randbytes(size)
        frames = [bytes(p) for p in s.packets]
        # The large segment: headers built without its data, which follows; the length fields cleared.
        raw = bytearray(bytes(s.segment(0, "PA")))
        s.packets.pop()
        s.seq[0] += size
        s.sent[0].extend(big)
        if v6:
            ip = IPv6(raw[14:54])
            jumbo = bytes(raw[54:]) + big
            raw = bytearray(raw[:14] + bytes(IPv6(src=ip.src, dst=ip.dst, nh=0, plen=0)) +
                            bytes([6, 0, 0xC2, 4]) + struct.pack(">I", len(jumbo) + 8) + jumbo)
            raw[18:20] = b"\x00\x00"
        else:
            raw[16:18] = b"\x00\x00"
            raw += big
        frames.append(bytes(raw))
        s.send(1, b"ok")
        s.close()
        frames += [bytes(p) for p in s.packets[len(frames) - 1:]]
        path = os.path.join(WORK, "offload_%s.pcap" % name)
        write_linktype(path, 1, [(f, T0 + i * 0.001) for i, f in enumerate(frames)])
        compare_streams(path, name, [s.expected()])
        compare_conv(path, name, ("tcp",))

    offload_namespaces()


# Sets a link's largest IPv4 GSO packet (IFLA_GSO_IPV4_MAX_SIZE), which this
# iproute2 may not know, through rtnetlink: interface name and size.
GSO_IPV4 = r"""
import socket, struct, sys
index = socket.if_nametoindex(sys.argv[1])
s = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, 0)
body = struct.pack("=BxHiII", socket.AF_UNSPEC, 0, index, 0, 0) + struct.pack("=HHI", 8, 63, int(sys.argv[2]))
s.send(struct.pack("=IHHII", 16 + len(body), 16, 1 | 4, 1, 0) + body)  # RTM_NEWLINK, request, ack
sys.exit(0 if struct.unpack("=i", s.recv(4096)[16:20])[0] == 0 else 1)
"""
SINK = r"""
import socket, sys
s = socket.socket(socket.AF_INET6 if ":" in sys.argv[1] else socket.AF_INET)
s.bind((sys.argv[1], 5555)); s.listen(1); c, _ = s.accept()
while c.recv(1 << 16): pass
c.sendall(b"done"); c.close()
"""
SOURCE = r"""
import random, socket, sys
c = socket.create_connection((sys.argv[1], 5555)); c.sendall(random.Random(7).randbytes(int(sys.argv[2])))
c.shutdown(socket.SHUT_WR)
while c.recv(100): pass
"""


def captured(ns, interface, path, traffic, *options):
    """dumpcap on `interface` of namespace `ns` into `path` while `traffic` runs."""
    cap = subprocess.Popen(["ip", "netns", "exec", ns, "dumpcap", "-q", "-i", interface, "-B", "256", *options,
                            "-P", "-w", path], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.time() + 10
    while not os.path.exists(path) and time.time() < deadline:
        time.sleep(0.05)
    time.sleep(0.3)
    traffic()
    time.sleep(0.3)
    cap.send_signal(signal.SIGINT)
    cap.wait(timeout=10)


def offload_namespaces():
    """Real offload frames: TCP captured on the sending side of a veth pair
    whose GSO sizes exceed 64 KiB (BIG TCP: IPv4 total length 0, IPv6
    payload length 0)."""
    if os.geteuid() != 0 or shutil.which("dumpcap") is None:
        print("skipped: offload frames from a veth pair need root and dumpcap")
        return
    size = 3 << 20
    for v6 in (False, True):
        a, b = ("fd77::1", "fd77::2") if v6 else ("10.77.0.1", "10.77.0.2")
        na, nb = "pakto_tso_a_%d" % os.getpid(), "pakto_tso_b_%d" % os.getpid()
        path = os.path.join(WORK, "offload_real%s.pcap" % ("6" if v6 else "4"))
        run = lambda *c: subprocess.run(list(c), check=True)
        run("ip", "netns", "add", na)
        run("ip", "netns", "add", nb)
        try:
            run("ip", "-n", na, "link", "add", "va", "type", "veth", "peer", "name", "vb", "netns", nb)
            for ns, dev, addr in ((na, "va", a), (nb, "vb", b)):
                run("ip", "-n", ns, "addr", "add", addr + ("/64" if v6 else "/24"), "dev", dev, *(["nodad"] if v6 else []))
                run("ip", "-n", ns, "link", "set", dev, "up")
            big = subprocess.run(["ip", "-n", na, "link", "set", "va", "gso_max_size", "200000"]).returncode == 0
            if not v6:
                big = subprocess.run(["ip", "netns", "exec", na, "/usr/bin/python3", "-c", GSO_IPV4, "va", "200000"]).returncode == 0
            def traffic():
                sink = subprocess.Popen(["ip", "netns", "exec", nb, "/usr/bin/python3", "-c", SINK, b])
                time.sleep(0.3)
                subprocess.run(["ip", "netns", "exec", na, "/usr/bin/python3", "-c", SOURCE, b, str(size)], check=True, timeout=60)
                sink.wait(timeout=30)
            captured(na, "va", path, traffic, "-s", "262144")
        finally:
            subprocess.run(["ip", "netns", "del", na])
            subprocess.run(["ip", "netns", "del", nb])
        name = "offload_real%s" % ("6" if v6 else "4")
        lengths = [int(x) for x in tshark("-r", path, "-T", "fields", "-e", "frame.len").split()]
        if not big or max(lengths) <= 65535:
            print("note: %s: this kernel made no frames above 64 KiB" % name)
        compare_streams(path, name, [(random.Random(7).randbytes(size), b"done")])
        if not v6:
            compare_conv(path, name, ("tcp",))
            continue
        # tshark calls an IPv6 payload length of 0 without a jumbo option
        # malformed: the counts are checked against every TCP frame instead.
        frames = [int(x) for x in tshark("-r", path, "-Y", "ipv6.nxt == 6", "-T", "fields", "-e", "frame.len").split()]
        tcp = [j for j in flows_json(path) if j["proto"] == "tcp"]
        counts = [(j["frames_ab"] + j["frames_ba"], j["bytes_ab"] + j["bytes_ba"]) for j in tcp]
        check(counts == [(len(frames), sum(frames))], "%s: flows counted %s, the capture holds %d TCP frames of %d bytes"
              % (name, counts, len(frames), sum(frames)))


# --- real TCP in a namespace -------------------------------------------------

SERVER = r"""
import socket, sys, random
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(4)
for k in range(2):
    c, _ = s.accept()
    want = int(sys.argv[2]); got = 0
    while got < want:
        b = c.recv(1 << 16)
        if not b: break
        got += len(b)
    c.sendall(random.Random(k + 100).randbytes(int(sys.argv[3])))
    c.close()
"""
CLIENT = r"""
import socket, sys, random
for k in range(2):
    c = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
    c.sendall(random.Random(k).randbytes(int(sys.argv[2])))
    got = 0
    while True:
        b = c.recv(1 << 16)
        if not b: break
        got += len(b)
    c.close()
"""


def live_namespace():
    if os.geteuid() != 0:
        print("skipped: real TCP in a network namespace needs root")
        return
    if shutil.which("dumpcap") is None:
        print("skipped: no dumpcap to capture the namespace's loopback")
        return
    ns = "pakto_conv_%d" % os.getpid()
    path = os.path.join(WORK, "live.pcap")
    up, down = 1 << 20, 1 << 19
    subprocess.run(["ip", "netns", "add", ns], check=True)
    try:
        subprocess.run(["ip", "-n", ns, "link", "set", "lo", "up"], check=True)
        port = str(20000 + os.getpid() % 20000)

        def traffic():
            server = subprocess.Popen(["ip", "netns", "exec", ns, "/usr/bin/python3", "-c", SERVER, port, str(up), str(down)])
            time.sleep(0.3)
            subprocess.run(["ip", "netns", "exec", ns, "/usr/bin/python3", "-c", CLIENT, port, str(up)], check=True, timeout=60)
            server.wait(timeout=30)
        captured(ns, "lo", path, traffic)
    finally:
        subprocess.run(["ip", "netns", "del", ns])
    expected = [(random.Random(k).randbytes(up), random.Random(k + 100).randbytes(down)) for k in range(2)]
    compare_streams(path, "live", expected)
    compare_conv(path, "live", ("tcp",))
    for mode in ("ascii", "raw"):
        code, mine, err = follow_text(path, "--stream", "1", "--" + mode)
        check(code == 0 and mine == tshark_text(path, mode, 1), "live: follow --%s of stream 1 differs from tshark's" % mode)
    # The captured records reordered and duplicated as they are (scapy would rebuild them).
    head, records = pcap_records(path)
    worse = os.path.join(WORK, "live_impaired.pcap")
    with open(worse, "wb") as f:
        f.write(head + b"".join(impaired(records, None, lambda rec: tcp_data_length(rec) > 0, lambda rec: rec)))
    compare_streams(worse, "live_impaired", expected)


# --- follow as tshark prints it ----------------------------------------------

def follow_text(path, *args):
    r = java("pakto.tool.Follow", "-r", path, *args)
    return r.returncode, r.stdout.decode("latin-1"), r.stderr.decode()


def tshark_text(path, mode, n):
    return subprocess.run(["tshark", "-n", "-r", path, "-q", "-z", "follow,tcp,%s,%d" % (mode, n)],
                          capture_output=True).stdout.decode("latin-1")


def cut_pcap(src, dst, snap):
    """The records of `src` cut to `snap` bytes, as a capture with that snapshot length writes them."""
    head, records = pcap_records(src)
    head = head[:16] + struct.pack("<I", snap) + head[20:]
    with open(dst, "wb") as f:
        f.write(head)
        for rec in records:
            caplen = min(len(rec) - 16, snap)
            f.write(rec[:8] + struct.pack("<I", caplen) + rec[12:16 + caplen])


def follow_as_tshark():
    r = random.Random(25)
    body = lambda n: bytes(r.randrange(256) for _ in range(n))

    # A 5 MB stream whose one lost segment is resent after 3 MB of later
    # data; B's duplicate ACKs stay at the hole; both SYNs scale the window by 7.
    a, b, mss = "10.8.0.1", "10.8.0.2", 1448
    data = body(5 << 20)
    isn_a, isn_b = 1000, 9000
    opts = [("MSS", mss), ("WScale", 7)]
    frames = [ETH() / IP(src=a, dst=b) / TCP(sport=41000, dport=80, flags="S", seq=isn_a, window=65535, options=opts),
              ETH() / IP(src=b, dst=a) / TCP(sport=80, dport=41000, flags="SA", seq=isn_b, ack=isn_a + 1, window=65535, options=opts),
              ETH() / IP(src=a, dst=b) / TCP(sport=41000, dport=80, flags="A", seq=isn_a + 1, ack=isn_b + 1)]
    seg = lambda off, n: ETH() / IP(src=a, dst=b) / TCP(sport=41000, dport=80, flags="PA", seq=isn_a + 1 + off,
                                                         ack=isn_b + 1) / Raw(data[off:off + n])
    ack = lambda off: ETH() / IP(src=b, dst=a) / TCP(sport=80, dport=41000, flags="A", seq=isn_b + 1,
                                                      ack=isn_a + 1 + off, window=65535)
    lost = (1 << 20) // mss * mss
    resend_after = lost + (3 << 20)
    late = None
    for off in range(0, len(data), mss):
        if off == lost:
            continue  # lost before the capture point
        frames.append(seg(off, mss))
        if off > lost and (off // mss) % 100 == 0:
            frames.append(ack(lost))
        if off >= resend_after and late is None:
            late = seg(lost, mss)
            frames.append(late)
            frames.append(ack(off + mss))
    frames += [ack(len(data)),
               ETH() / IP(src=a, dst=b) / TCP(sport=41000, dport=80, flags="FA", seq=isn_a + 1 + len(data), ack=isn_b + 1),
               ETH() / IP(src=b, dst=a) / TCP(sport=80, dport=41000, flags="FA", seq=isn_b + 1, ack=isn_a + 2 + len(data)),
               ETH() / IP(src=a, dst=b) / TCP(sport=41000, dport=80, flags="A", seq=isn_a + 2 + len(data), ack=isn_b + 2)]
    path = os.path.join(WORK, "late.pcap")
    wrpcap(path, stamp(frames, step=0.00001))
    compare_streams(path, "late", [(data, b"")])  # follow -w: no hold at all
    code, mine, err = follow_text(path, "--stream", "0", "--raw")
    check(code == 0 and mine == tshark_text(path, "raw", 0) and err == "",
          "late: follow --raw (the default hold, sized by the window) differs from tshark's: %s" % err)
    code, mine, err = follow_text(path, "--stream", "0", "--raw", "--hold", "1M")
    check(mine == tshark_text(path, "raw", 0), "late: with --hold 1M the receiver's 8 MiB window must still hold it")
    code, mine, err = follow_text(path, "--stream", "0", "--raw", "--hold-total", "1M")
    check("bytes skipped, total hold limit reached A>B" in err and "total hold limit reached".encode().hex() in mine,
          "late: a gap forced by the total bound must say so, in the stream and on stderr: %r" % err)

    # Stream numbers over the whole capture: a filter picks, it does not renumber.
    sessions = []
    for k in range(3):
        s = Session("10.9.0.1", "10.9.0.2", 2001 + k, 80, 100 * k, 7000 + k)
        s.handshake()
        s.send(0, b"GET /%d HTTP/1.1\r\n\r\n" % k)
        s.send(1, b"HTTP/1.1 200 OK\r\n\r\n" + body(3000))
        s.close()
        sessions.append(s)
    path = os.path.join(WORK, "numbers.pcap")
    frames = stamp([p for s in sessions for p in s.packets])
    # Stream 0 pauses for longer than the engine's idle timeout while other
    # traffic flows; tshark's stream goes on.
    for p in frames[5:]:
        p.time += 400
    other = ETH() / IP(src="10.9.0.7", dst="10.9.0.8") / UDP(sport=53, dport=53) / Raw(b"x")
    other.time = frames[5].time - 1
    wrpcap(path, frames[:5] + [other] + frames[5:])
    code, mine, err = follow_text(path, "--", "tcp", "port", "2002")
    check(code == 0 and mine == tshark_text(path, "ascii", 1), "numbers: follow FILTER must print tshark's stream 1: %r" % mine[:120])
    out = os.path.join(WORK, "numbers.streams")
    shutil.rmtree(out, ignore_errors=True)
    java("pakto.tool.Follow", "-r", path, "-w", out, "--", "port", "2003")
    check(sorted(os.listdir(out)) == ["tcp-2-a.bin", "tcp-2-b.bin"] and
          open(os.path.join(out, "tcp-2-b.bin"), "rb").read() == tshark_follow(path, 2)[1],
          "numbers: follow -w FILTER must write tshark's stream 2 only: %s" % os.listdir(out))

    # The bounds reach the engine: reading a file, flows keeps stream 0 whole
    # across its pause, as tshark does, unless an idle timeout is given.
    for idle, lines in (([], 3), (["--idle-timeout", "300"], 4), (["--idle-timeout", "0"], 3)):
        out = [x for x in java("pakto.tool.Flows", "-r", path, "--json", *idle).stdout.splitlines() if b'"tcp"' in x]
        check(len(out) == lines, "numbers: flows %s printed %d lines" % (idle, len(out)))

    # A segment lost before the capture point, acknowledged by the peer:
    # tshark's missing line in the stream, where the bytes would have been.
    g = Session("10.9.1.1", "10.9.1.2", 2100, 80, 50, 60)
    g.handshake()
    g.send(0, b"hello\n")
    g.seq[0] += 10
    g.send(0, b"world\n")
    g.send(1, b"resp\x01\n")
    g.seq[1] += 7
    g.send(1, b"more\n")
    g.close()
    path = os.path.join(WORK, "gap.pcap")
    wrpcap(path, stamp(g.packets))
    for mode in ("ascii", "raw"):
        code, mine, err = follow_text(path, "--stream", "0", "--" + mode)
        check(mine == tshark_text(path, mode, 0) and "10 bytes missing A>B" in err and "7 bytes missing B>A" in err,
              "gap: follow --%s differs from tshark's:\n%s\n%s" % (mode, mine, tshark_text(path, mode, 0)))

    # Segments cut by the snapshot length: the bytes captured, the rest a gap.
    c = Session("10.9.2.1", "10.9.2.2", 2200, 80, 70, 80, mss=300)
    c.handshake()
    c.send(0, body(900))
    c.send(1, b"ok\n")
    c.close()
    whole = os.path.join(WORK, "uncut.pcap")
    wrpcap(whole, stamp(c.packets))
    path = os.path.join(WORK, "cut.pcap")
    cut_pcap(whole, path, 200)
    code, mine, err = follow_text(path, "--stream", "0", "--ascii")
    check(code == 0 and mine == tshark_text(path, "ascii", 0) and err.count("154 bytes cut by the snapshot length A>B") == 3,
          "cut: follow --ascii against tshark's: %s" % err)
    streams, err = follow_all(path, "cut")
    sent = bytes(c.sent[0])
    placed = b"".join(sent[i:i + 146] + bytes(154) for i in range(0, 900, 300))
    check(streams.get(0, {}).get("a") == placed[:-154] and streams[0].get("b") == b"ok\n",
          "cut: follow -w must write each captured byte at its offset: %r" % streams.get(0, {}).get("a", b"")[:20])

    # Fragments that never become whole: a flow line of their own, as tshark's IP conversation counts them.
    u = IP(src="10.9.3.1", dst="10.9.3.9", id=77) / UDP(sport=5000, dport=6000) / Raw(body(3000))
    pieces = [ETH() / x for x in fragment(u, fragsize=1000)]
    ok = IP(src="10.9.3.1", dst="10.9.3.2", id=78) / UDP(sport=5000, dport=6000) / Raw(body(2500))
    path = os.path.join(WORK, "incomplete.pcap")
    bad = ETH() / IP(src="10.9.3.1", dst="10.9.3.9", id=79, flags="MF", proto=17) / Raw(b"12345")  # not a multiple of 8
    wrpcap(path, stamp([pieces[0], bad, pieces[2]] + [ETH() / x for x in fragment(ok, fragsize=1000)]))
    r = java("pakto.tool.Flows", "-r", path, "--json")
    lines = [json.loads(x) for x in r.stdout.decode().splitlines()]
    frag = [j for j in lines if j["proto"] == "frag"]
    conv = [x.split() for x in tshark("-r", path, "-q", "-z", "conv,ip").splitlines() if "10.9.3.9" in x]
    check(len(frag) == 1 and len(conv) == 1 and frag[0]["b"] == "10.9.3.9" and
          frag[0]["frames_ab"] + frag[0]["frames_ba"] == int(conv[0][9]) == 3 and
          frag[0]["bytes_ab"] + frag[0]["bytes_ba"] == int(conv[0][10]) and
          "3 IP fragments of datagrams that never became whole" in r.stderr.decode(),
          "incomplete: flows must count the fragments that never became whole: %s %s %s" % (frag, conv, r.stderr.decode()))
    check(any(j["proto"] == "udp" and j["b"] == "10.9.3.2" and j["frames_ab"] == 3 for j in lines),
          "incomplete: the datagram made whole counts its 3 fragments: %s" % lines)


def command_line():
    """--help, usage mistakes, input failures and a closed pipe, as the kit's tools behave."""
    impaired = os.path.join(WORK, "impaired.pcap")
    for tool in ("pakto.tool.Flows", "pakto.tool.Follow"):
        r = java(tool, "--help")
        check(r.returncode == 0 and b"usage:" in r.stdout, tool + " --help")
        for args in (["--bogus"], ["-r"], [], ["-r", impaired, "--hold", "3Q"], ["-r", impaired, "--max-flows", "0"]):
            r = java(tool, *args)
            check(r.returncode == 2 and len(r.stderr.splitlines()) == 1, "%s %s: exit %d, %r" % (tool, args, r.returncode, r.stderr))
        r = java(tool, "-r", "/nonexistent/x.pcap", *(["--stream", "0"] if tool.endswith("Follow") else []))
        check(r.returncode == 1 and len(r.stderr.splitlines()) == 1 and r.stderr.count(b"/nonexistent/x.pcap") == 1,
              "%s on a missing file: exit %d, %r" % (tool, r.returncode, r.stderr))
    r = java("pakto.tool.Follow", "-r", impaired, "--stream", "7")
    check(r.returncode == 1 and b"no TCP stream 7" in r.stderr, "follow of a stream that is not there: %r" % r.stderr)
    r = java("pakto.tool.Follow", "-r", impaired, "--stream", "0", "--raw", "--ascii")
    check(r.returncode == 2, "follow --raw --ascii")
    # A closed pipe ends the output quietly.
    p = subprocess.Popen([JAVA, "-Dpakto.library=" + LIBRARY, "-cp", JAR, "pakto.tool.Follow", "-r", impaired,
                          "--stream", "0"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    p.stdout.readline()
    p.stdout.close()
    check(p.wait(timeout=30) == 0 and p.stderr.read() == b"", "follow into a closed pipe")
    # The ascii view against tshark's.
    mine = java("pakto.tool.Follow", "-r", impaired, "--stream", "0", "--ascii").stdout.decode("latin-1")
    theirs = tshark("-r", impaired, "-q", "-z", "follow,tcp,ascii,0")
    check(len(mine) == len(theirs) and mine.splitlines()[:6] == theirs.splitlines()[:6],
          "follow --ascii: %d characters, tshark %d" % (len(mine), len(theirs)))


def nanosecond_times():
    """Flows of a nanosecond file start and last as tshark's frames say, to the nanosecond."""
    path = os.path.join(WORK, "nanoseconds.pcap")
    frames = []
    for i in range(12):
        p = ETH() / IP(src="10.9.0.1", dst="10.9.0.2")
        p /= TCP(sport=41000 + i % 3, dport=80, flags="S" if i < 3 else "A", seq=i) if i % 2 else UDP(sport=5000 + i % 3, dport=53)
        p.time = Decimal("1700000000.000000001") + Decimal(i * 123456789) / 1000000000
        frames.append(p)
    with PcapWriter(path, nano=True) as out:
        for p in frames:
            out.write(p)
    first, last = {}, {}
    for line in tshark("-r", path, "-T", "fields", "-E", "separator=,", "-e", "tcp.stream", "-e", "udp.stream",
                       "-e", "frame.time_epoch").splitlines():
        tcp, udp, t = line.split(",")
        key = ("tcp", tcp) if tcp else ("udp", udp)
        first.setdefault(key, Decimal(t))
        last[key] = Decimal(t)
    theirs = sorted((k[0], first[k], last[k] - first[k]) for k in first)
    mine = []
    r = java("pakto.tool.Flows", "-r", path, "--json")
    for line in r.stdout.decode().splitlines():
        j = json.loads(line, parse_float=Decimal)
        mine.append((j["proto"], j["start"], j["duration"]))
    check(sorted(mine) == theirs and len(theirs) == 6, "nanosecond flows:\n  flows  %s\n  tshark %s" % (sorted(mine), theirs))


if sys.argv[6:] == ["encapsulations"]:
    encapsulations()
else:
    scapy_sessions()
    follow_as_tshark()
    nanosecond_times()
    command_line()
    live_namespace()
if failures:
    print("%d failures" % len(failures))
    sys.exit(1)
print("all conversation checks passed")
