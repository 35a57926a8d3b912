#!/usr/bin/python3
"""The dump tool against tcpdump itself: both print the same captures with
the same options, in a time zone with a half-hour offset.

On a capture of conversations made here with scapy (TCP over IPv4 and IPv6
with handshakes, data, SACK, options, urgent data, odd flags and a port
pair that ties; UDP, ICMP, ICMPv6 (one with a wrong checksum), ARP, VLAN
tags, a step back in time and an hour's gap) every line must equal
tcpdump's, under each option of the table; so on a raw IP link, and on a
nanosecond copy of the capture, with and without --nano (and the
microsecond capture with it). On the test
captures, where tcpdump decodes protocols the tool leaves as they are, the
fields both print must agree: time stamp, addresses and ports, TCP flags,
sequence range, acknowledgement, window and length.

usage: tcpdump_diff.py WORKDIR CAPTURES DEMO java-command...   (the Java
command runs the dump tool; the options and -r FILE are added to it)"""
import os
import re
import shutil
import struct
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

from scapy.all import (ARP, ICMP, IP, TCP, UDP, Dot1Q, Ether, ICMPv6EchoReply, ICMPv6EchoRequest, IPOption_NOP, IPv6,
                       Padding, Raw, wrpcap)

ZONE = "Asia/Kolkata"
EXACT_OPTIONS = [[], ["-S"], ["-t"], ["-tt"], ["-ttt"], ["-tttt"], ["-ttttt"], ["-e"], ["-q"], ["-q", "-e"],
                 ["-v"], ["-vv"], ["-v", "-e"], ["-x"], ["-xx"], ["-X"], ["-XX"], ["-A"], ["-e", "-S", "-ttt"]]
RAW_OPTIONS = [[], ["-e"], ["-v"], ["-x"], ["-xx"]]
# The time-stamp styles, on the nanosecond copy with and without --nano and
# on the microsecond capture with it.
TIME_OPTIONS = [[], ["-tt"], ["-ttt"], ["-tttt"], ["-ttttt"]]
FIELD_OPTIONS = [[], ["-e"], ["-v"]]
FIELD_CAPTURES = ["rows.pcap", "vlan.pcap", "sll.pcap", "sll2.pcap", "null.pcap", "rawip.pcap", "vlan_other.pcap",
                  "sll_other.pcap", "null_other.pcap"]
FIELDS = {
    "endpoints": re.compile(r"(\S+ > \S+): "),
    "flags": re.compile(r"Flags \[([^\]]*)\]"),
    "seq": re.compile(r", seq (\d+(?::\d+)?)"),
    "ack": re.compile(r", ack (\d+)"),
    "win": re.compile(r", win (\d+)"),
}


def conversations(path):
    """The capture that both tools must print alike, line for line."""
    def eth():
        return Ether(src="02:00:00:00:01:01", dst="02:00:00:00:01:02")
    frames, clock = [], [1767225600.25]

    def add(p, step=0.001):
        clock[0] += step
        p.time = clock[0]
        frames.append(p)
    c, s, c6, s6 = "10.1.0.1", "10.1.0.2", "2001:db8::10", "2001:db8::20"
    opts = [("MSS", 1460), ("SAckOK", b""), ("Timestamp", (1000, 0)), ("NOP", None), ("WScale", 7)]
    add(eth() / IP(src=c, dst=s, id=1, flags="DF") / TCP(sport=40000, dport=5001, flags="S", seq=1000000, window=64240, options=opts))
    add(eth() / IP(src=s, dst=c, flags="DF", ttl=63) / TCP(sport=5001, dport=40000, flags="SA", seq=3000000000, ack=1000001, options=opts))
    add(eth() / IP(src=c, dst=s, id=2, flags="DF") / TCP(sport=40000, dport=5001, flags="A", seq=1000001, ack=3000000001, window=502))
    add(eth() / IP(src=c, dst=s, id=3, flags="DF") / TCP(sport=40000, dport=5001, flags="PA", seq=1000001, ack=3000000001)
        / Raw(b"GET / HTTP/1.1\r\nHost: x\r\n\r\nline\rmid\ttab end\r"))
    add(eth() / IP(src=s, dst=c, id=4) / TCP(sport=5001, dport=40000, flags="A", seq=3000000001, ack=1000045,
                                               options=[("NOP", None), ("NOP", None), ("SAck", (1000100, 1000200))]))
    add(eth() / IP(src=s, dst=c, id=5, tos=0x12) / TCP(sport=5001, dport=40000, flags="PA", seq=3000000001, ack=1000045)
        / Raw(bytes(range(200))))
    add(eth() / IP(src=c, dst=s, id=6) / TCP(sport=40000, dport=5001, flags="FA", seq=1000045, ack=3000000201), 3725.5)
    add(eth() / IP(src=s, dst=c, id=7) / TCP(sport=5001, dport=40000, flags="FA", seq=3000000201, ack=1000046), -0.5)
    add(eth() / IP(src=c, dst=s, id=8) / TCP(sport=40000, dport=5001, flags="A", seq=1000046, ack=3000000202) / Padding(b"\0" * 6))
    add(eth() / IP(src=c, dst=s, id=9, flags="MF") / TCP(sport=40000, dport=5001, flags="UAEC", seq=1000046, ack=3000000202, urgptr=9)
        / Raw(b"x" * 9))
    add(eth() / IPv6(src=c6, dst=s6, fl=0x12345, tc=0x28) / TCP(sport=50000, dport=4000, flags="S", seq=7, options=[("MSS", 1440)]))
    add(eth() / IPv6(src=s6, dst=c6, hlim=60) / TCP(sport=4000, dport=50000, flags="SA", seq=4294967000, ack=8))
    add(eth() / IPv6(src=c6, dst=s6) / TCP(sport=50000, dport=4000, flags="PA", seq=8, ack=4294967001) / Raw(b"z" * 500))
    add(eth() / IPv6(src=s6, dst=c6) / TCP(sport=4000, dport=50000, flags="PA", seq=4294967001, ack=508) / Raw(b"w" * 400))
    add(eth() / IP(src="10.1.0.9", dst="10.1.0.3") / TCP(sport=7777, dport=7777, flags="A", seq=50, ack=60))
    add(eth() / IP(src="10.1.0.3", dst="10.1.0.9") / TCP(sport=7777, dport=7777, flags="PA", seq=60, ack=50) / Raw(b"q" * 3))
    add(eth() / IP(src="10.1.0.9", dst="10.1.0.3") / TCP(sport=7777, dport=7777, flags="A", seq=50, ack=63))
    add(eth() / IP(src=c, dst=s, ttl=1) / UDP(sport=40123, dport=40124) / Raw(b"hello udp\n"))
    add(eth() / IPv6(src=c6, dst=s6) / UDP(sport=40123, dport=40124) / Raw(b"v6"))
    add(eth() / IPv6(src=c6, dst=s6) / ICMPv6EchoRequest(id=3, seq=1) / Raw(b"ping6"))
    add(eth() / IPv6(src=s6, dst=c6) / ICMPv6EchoReply(id=3, seq=1, cksum=0x1234) / Raw(b"ping6"))
    add(eth() / IP(src=c, dst=s) / ICMP(type=8, id=5, seq=1) / Raw(b"ping"))
    add(eth() / IP(src=s, dst=c) / ICMP(type=0, id=5, seq=1) / Raw(b"ping"))
    add(Ether(src="02:00:00:00:01:01", dst="ff:ff:ff:ff:ff:ff") / ARP(op=1, hwsrc="02:00:00:00:01:01", psrc=c, pdst=s)
        / Padding(b"\0" * 18))
    add(eth() / ARP(op=2, hwsrc="02:00:00:00:01:02", psrc=s, hwdst="02:00:00:00:01:01", pdst=c))
    add(eth() / Dot1Q(vlan=42, prio=3) / IP(src=c, dst=s) / TCP(sport=40000, dport=5001, flags="A", seq=1000046, ack=3000000202))
    add(eth() / Dot1Q(vlan=7) / Dot1Q(vlan=8) / IP(src=c, dst=s) / UDP(sport=40123, dport=40124) / Raw(b"qinq"))
    add(eth() / IP(src=c, dst=s, options=[IPOption_NOP()] * 4) / TCP(sport=40000, dport=5001, flags="R", seq=5))
    wrpcap(path, frames)


def raw_link(path):
    """A raw IP link (no link header) carrying both versions."""
    frames = [IPv6(src="2001:db8::1", dst="2001:db8::2") / TCP(sport=4000, dport=40000, flags="SA", seq=9, ack=5) / Raw(b"ab"),
              IP(src="10.1.0.1", dst="10.1.0.2") / UDP(sport=40123, dport=40124) / Raw(b"raw")]
    for i, p in enumerate(frames):
        p.time = 1767225600 + i
    wrpcap(path, frames, linktype=101)


def nanosecond_copy(source, path):
    """The capture as a nanosecond file (little-endian, as scapy wrote it),
    each time stamp given digits below the microsecond."""
    with open(source, "rb") as f:
        data = f.read()
    magic, rest = struct.unpack("<I", data[:4])[0], data[4:24]
    assert magic == 0xA1B2C3D4
    out, at, i = [struct.pack("<I", 0xA1B23C4D) + rest], 24, 0
    while at < len(data):
        sec, usec, caplen, wire = struct.unpack("<IIII", data[at:at + 16])
        out.append(struct.pack("<IIII", sec, usec * 1000 + (i * 389 + 1) % 1000, caplen, wire))
        out.append(data[at + 16:at + 16 + caplen])
        at, i = at + 16 + caplen, i + 1
    with open(path, "wb") as f:
        f.write(b"".join(out))


def tcpdump_options(options):
    """tcpdump's spelling of the tool's options."""
    return ["--time-stamp-precision=nano" if o == "--nano" else o for o in options]


def run(command):
    env = dict(os.environ, TZ=ZONE)
    done = subprocess.run(command, capture_output=True, text=True, env=env)
    if done.returncode != 0:
        sys.exit("FAIL: %s exited %d: %s" % (" ".join(command), done.returncode, done.stderr))
    return done.stdout.splitlines()


def records(lines):
    """One text per frame: its line and the lines under it (-v's second line, hex)."""
    out = []
    for line in lines:
        if out and (line.startswith("\t") or line.startswith("    ")):
            out[-1] += "\n" + line
        else:
            out.append(line)
    return out


# Frames tcpdump found cut short (its fields end there), and 802.2 LLC frames,
# which the tool shows as bytes.
UNCOMPARED = re.compile(r"\[\||LLC|Null Information")
# The tool shows IPv6 extension headers its own way, in brackets before the
# addresses; tcpdump after them, with the ports after the last one.
EXTENSIONS = re.compile(r"(IP6 |: )\[(hop-by-hop|routing|dest-opts|frag|AH)")


def fields(record, link):
    """The fields of a frame's text; with -e, the link header's length apart."""
    head = record.split("\n\t")[0]
    time, _, head = head.partition(" ")
    got = {"time": time}
    if link:
        m = re.match(r"(.*?), length (\d+): ", head)
        if m:
            got["link length"] = m.group(2)
            head = head[m.end():]
    for name, pattern in FIELDS.items():
        m = pattern.search(head)
        if m and (name == "endpoints" or ", win " in head):
            got[name] = m.group(1)
    lengths = re.findall(r"length (\d+)", head)
    if lengths:
        got["length"] = lengths[-1]
    return got


def main():
    work, captures, demo, java = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    tcpdump = shutil.which("tcpdump") or "/usr/sbin/tcpdump"
    if not os.path.exists(tcpdump):
        print("SKIP: tcpdump is not installed")
        sys.exit(77)
    conv, raw = os.path.join(work, "dump_conversations.pcap"), os.path.join(work, "dump_raw.pcap")
    nano = os.path.join(work, "dump_nano.pcap")
    conversations(conv)
    raw_link(raw)
    nanosecond_copy(conv, nano)
    failures = []
    exact = [(conv, options) for options in EXACT_OPTIONS] + [(raw, options) for options in RAW_OPTIONS]
    exact += [(nano, o) for o in TIME_OPTIONS + [["--nano"] + o for o in TIME_OPTIONS] + [["--nano", "-e", "-v"]]]
    exact += [(conv, ["--nano"] + o) for o in TIME_OPTIONS]
    # Each run is a process of its own; a few at a time.
    pool = ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1))
    outputs = {}
    for path, options in exact + [(os.path.join(captures, n), o) for n in FIELD_CAPTURES + [demo] for o in FIELD_OPTIONS]:
        key = (path, tuple(options))
        outputs[key] = (pool.submit(run, [tcpdump, "-n"] + tcpdump_options(options) + ["-r", path]),
                        pool.submit(run, java + options + ["-r", path]))
    for path, options in exact:
        want, got = (f.result() for f in outputs[(path, tuple(options))])
        name = "%s %s" % (os.path.basename(path), " ".join(options))
        for i, (w, g) in enumerate(zip(want, got)):
            if w != g:
                failures.append("%s line %d:\n  tcpdump: %s\n  dump:    %s" % (name, i + 1, w, g))
                break
        if len(want) != len(got):
            failures.append("%s: %d lines from tcpdump, %d from dump" % (name, len(want), len(got)))
    compared = 0
    for name in FIELD_CAPTURES + [demo]:
        path = name if os.path.isabs(name) else os.path.join(captures, name)
        for options in FIELD_OPTIONS:
            want, got = (records(f.result()) for f in outputs[(path, tuple(options))])
            if len(want) != len(got):
                failures.append("%s %s: %d frames from tcpdump, %d from dump" % (name, options, len(want), len(got)))
                continue
            for i, (w, g) in enumerate(zip(want, got)):
                if UNCOMPARED.search(w):
                    continue
                fw, fg = fields(w, "-e" in options), fields(g, "-e" in options)
                if EXTENSIONS.search(g):
                    fw.pop("endpoints", None)
                for key, value in fw.items():
                    compared += 1
                    if fg.get(key) != value:
                        failures.append("%s %s frame %d, %s: tcpdump %r, dump %r\n  tcpdump: %s\n  dump:    %s"
                                        % (os.path.basename(path), " ".join(options), i + 1, key, value, fg.get(key), w, g))
    # -w: a nanosecond file's copy is the file itself; --nano writes what tcpdump's does.
    copies = {name: os.path.join(work, "dump_w_%s.pcap" % name) for name in ("copy", "nano", "tcpdump")}
    run(java + ["-r", nano, "-w", copies["copy"]])
    run(java + ["--nano", "-r", conv, "-w", copies["nano"]])
    run([tcpdump, "-Z", "root", "--time-stamp-precision=nano", "-r", conv, "-w", copies["tcpdump"]])
    contents = {name: open(path, "rb").read() for name, path in copies.items()}
    if contents["copy"] != open(nano, "rb").read():
        failures.append("dump -w of a nanosecond file is not the file")
    if contents["nano"] != contents["tcpdump"]:
        failures.append("dump --nano -w wrote other bytes than tcpdump --time-stamp-precision=nano -w")
    for f in failures:
        print("FAIL: " + f)
    if failures:
        sys.exit(1)
    print("dump and tcpdump agree: %d runs line for line, %d fields of the test captures" % (len(exact), compared))


if __name__ == "__main__":
    main()
