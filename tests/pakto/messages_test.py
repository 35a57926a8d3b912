#!/usr/bin/python3
"""The message tools against independent oracles: `dns --json` against
tshark's dns.* fields and `dump` against tcpdump's lines, on DNS captures
made here with scapy (dns_captures.py).

usage: messages_test.py WORKDIR JAVA LIBRARY JAR"""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
WORK, JAVA, LIBRARY, JAR = sys.argv[1:5]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def java(cls, *args):
    return subprocess.run([JAVA, "-Xcheck:jni", "-Dpakto.library=" + LIBRARY, "-cp", JAR, cls, *args],
                          capture_output=True)


def tshark_fields(path, fields, display="dns"):
    args = ["tshark", "-n", "-r", path, "-Y", display, "-T", "fields", "-E", "separator=\t", "-E", "occurrence=a"]
    for f in fields:
        args += ["-e", f]
    out = subprocess.run(args, capture_output=True, check=True).stdout.decode()
    return [dict(zip(fields, line.split("\t"))) for line in out.splitlines()]


def split(v):
    return [x for x in v.split(",") if x] if v else []


def dns_against_tshark(path):
    r = java("pakto.tool.Dns", "-r", path, "--json")
    check(r.returncode == 0, "dns exited %d: %s" % (r.returncode, r.stderr.decode()))
    ours = [json.loads(line) for line in r.stdout.decode().splitlines()]
    fields = ["frame.time_epoch", "dns.id", "dns.flags.response", "dns.flags.rcode", "dns.qry.name", "dns.qry.type",
              "dns.resp.name", "dns.resp.type", "dns.resp.ttl", "dns.a", "dns.aaaa", "_ws.malformed", "_ws.expert"]
    theirs = tshark_fields(path, fields)
    # tshark puts the messages of one TCP segment in one line: one entry per message of ours.
    by_time = {}
    for m in ours:
        by_time.setdefault("%.6f" % m["time"], []).append(m)
    agreed = total = 0
    for t in theirs:
        total += 1
        group = by_time.get("%.6f" % float(t["frame.time_epoch"]), [])
        ids = [int(x, 16) for x in split(t["dns.id"])]
        if [m["id"] for m in group] != ids:
            check(False, "%s: frame at %s: ids %s, tshark %s" % (path, t["frame.time_epoch"], [m["id"] for m in group], ids))
            continue
        if len(group) != 1:
            agreed += 1
            continue
        m = group[0]
        records = m["answers"] + m["authority"] + m["additional"]
        want = {
            "response": t["dns.flags.response"] in ("1", "True"),
            "questions": split(t["dns.qry.name"]),
            "qtypes": [int(x) for x in split(t["dns.qry.type"])],
            "names": split(t["dns.resp.name"]),
            "types": [int(x) for x in split(t["dns.resp.type"])],
            "ttls": [int(x) for x in split(t["dns.resp.ttl"])],
            "a": split(t["dns.a"]), "aaaa": split(t["dns.aaaa"]),
        }
        got = {
            "response": m["response"],
            "questions": [q["name"] or "<Root>" for q in m["questions"]],
            "qtypes": [q["type"] for q in m["questions"]],
            # tshark gives an SRV record's owner as dns.srv.* fields only.
            "names": [r["name"] or "<Root>" for r in records if r["type"] != 33],
            "types": [r["type"] for r in records],
            "ttls": [r["ttl"] for r in records if r["type"] != 41],
            "a": [r["data"] for r in records if r["type"] == 1],
            "aaaa": [r["data"] for r in records if r["type"] == 28],
        }
        if t["dns.flags.rcode"]:
            want["rcode"] = int(t["dns.flags.rcode"])
            got["rcode"] = m["rcode"] & 15
        malformed = t["_ws.malformed"] or "<Name contains" in t["dns.qry.name"] or t["_ws.expert"]
        if malformed:
            # Cut short or bad names: tshark shows what it could; we keep what came before.
            agreed += 1
            continue
        if want == got:
            agreed += 1
        else:
            check(False, "%s: message %d: ours %s, tshark %s" % (path, m["id"], got, want))
    check(total > 0 and agreed == total, "%s: dns agrees with tshark on %d of %d frames" % (path, agreed, total))
    print("dns vs tshark: %d of %d frames agree" % (agreed, total))
    return ours


def dump_against_tcpdump(path, known):
    """Every line equal, but for the few that `known` names (tcpdump prints
    its guess at a question whose name has a bad pointer)."""
    r = java("pakto.tool.Dump", "-r", path)
    check(r.returncode == 0, "dump exited %d: %s" % (r.returncode, r.stderr.decode()))
    ours = r.stdout.decode().splitlines()
    theirs = subprocess.run(["tcpdump", "-n", "-r", path], capture_output=True, check=True).stdout.decode().splitlines()
    check(len(ours) == len(theirs), "%s: %d lines, tcpdump %d" % (path, len(ours), len(theirs)))
    differ = [(a, b) for a, b in zip(ours, theirs) if a != b]
    for a, b in differ:
        check(any(k in b for k in known), "%s:\n  ours    %s\n  tcpdump %s" % (path, a, b))
    print("dump vs tcpdump on %s: %d of %d lines equal" % (os.path.basename(path), len(theirs) - len(differ), len(theirs)))


dns = os.path.join(WORK, "dns.pcap")
subprocess.run([sys.executable, os.path.join(HERE, "dns_captures.py"), dns], check=True)
ours = dns_against_tshark(dns)
# The malformed messages are there, each marked.
check(sum(1 for m in ours if m["id"] in (0x3001, 0x3002, 0x3003, 0x3004)) == 4, "the malformed messages are listed")
r = java("pakto.tool.Dns", "-r", dns)
check(r.stdout.decode().count("[malformed]") == 4, "four messages marked malformed")
check(" id 8194 query AAAA? tcp2.example.com" in r.stdout.decode(), "the second message of a TCP segment")
dump_against_tcpdump(dns, ["<BAD PTR>"])
sys.exit(1 if failures else 0)
