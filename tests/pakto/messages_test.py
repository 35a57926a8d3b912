#!/usr/bin/python3
"""The message tools against independent oracles: `dns --json` against
tshark's dns.* fields and `dump` against tcpdump's lines, on DNS captures
made here with scapy (dns_captures.py); as root, also `http --json -w`
against tshark's http.* fields and the bodies the server sent, `tls --json`
against tshark's SNI, JA3 and JA3S, and dump's HTTP lines against
tcpdump's, on real traffic captured in a namespace (message_traffic.py).

usage: messages_test.py WORKDIR JAVA LIBRARY JAR"""
import hashlib
import json
import os
import shutil
import subprocess
import sys

from scapy.all import TCP, rdpcap, wrpcap

HERE = os.path.dirname(os.path.abspath(__file__))
WORK, JAVA, LIBRARY, JAR = sys.argv[1:5]
os.makedirs(WORK, exist_ok=True)
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


# With PAKTO_JAVA_PRELOAD (the sanitizers' runtime, for a library built with
# them), the JVMs alone run with it.
JAVA_ENV = dict(os.environ)
if os.environ.get("PAKTO_JAVA_PRELOAD"):
    JAVA_ENV.update(LD_PRELOAD=os.environ["PAKTO_JAVA_PRELOAD"],
                    ASAN_OPTIONS="detect_leaks=0:handle_segv=0:allow_user_segv_handler=1:abort_on_error=1")


def java(cls, *args):
    return subprocess.run([JAVA, "-Xcheck:jni", "-Dpakto.library=" + LIBRARY, "-cp", JAR, cls, *args],
                          capture_output=True, env=JAVA_ENV)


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


def http_against_tshark(path, bodies, example=True):
    out = os.path.join(WORK, "http.bodies")
    r = java("pakto.tool.Http", "-r", path, "--json", "-w", out)
    check(r.returncode == 0, "http exited %d: %s" % (r.returncode, r.stderr.decode()))
    ours = [json.loads(line) for line in r.stdout.decode().splitlines()]
    theirs = tshark_fields(path, ["tcp.stream", "http.request.method", "http.request.uri", "http.response.code",
                                  "http.host", "http.user_agent"], display="http")
    want = {}
    for t in theirs:
        s = want.setdefault(int(t["tcp.stream"]), {"requests": [], "statuses": []})
        for m, u in zip(split(t["http.request.method"]), split(t["http.request.uri"])):
            s["requests"].append((m, u))
        s["statuses"] += [int(c) for c in split(t["http.response.code"])]
    got = {}
    for x in ours:
        s = got.setdefault(x["stream"], {"requests": [], "statuses": []})
        s["requests"].append((x["method"], x["uri"]))
        if x["status"] is not None:
            s["statuses"].append(x["status"])
    agreed = sum(1 for k in want if got.get(k) == want[k])
    for k in want:
        check(got.get(k) == want[k], "http stream %d: ours %s, tshark %s" % (k, got.get(k), want[k]))
    print("http vs tshark: %d of %d streams agree (%d exchanges)" % (agreed, len(want), len(ours)))
    check(len(ours) >= 17, "http: every exchange listed")
    # Every decoded body byte-exact, in its file and in its hash.
    exact = 0
    for x in ours:
        body = bodies.get(x["uri"])
        if body is None or x["method"] != "GET":
            continue
        body = bytes.fromhex(body)
        name = os.path.join(out, "http-%d-%d.body" % (x["stream"], ours_index(ours, x)))
        ok = os.path.exists(name) and open(name, "rb").read() == body
        ok = ok and x["response_body_bytes"] == len(body) and x["response_sha256"] == hashlib.sha256(body).hexdigest()
        check(ok, "http: body of %s in stream %d" % (x["uri"], x["stream"]))
        exact += ok
    print("http: %d response bodies byte-exact" % exact)
    check(not any(f.startswith(".") for f in os.listdir(out)), "http -w leaves no partial file")
    head = [x for x in ours if x["method"] == "HEAD"][0]
    check(head["response_body_bytes"] == 0 and head["status"] == 200, "http: no body after HEAD")
    post = [x for x in ours if x["method"] == "POST"][0]
    check(post["request_body_bytes"] == 2100 and post["status"] == 201, "http: the POST's body counted")
    check(ours[0]["user_agent"] == "pakto-test/1" and ours[0]["host"] == "127.0.0.1:8080", "http: host and user agent")
    if not example:
        return
    lines = run_example("HttpExchange.java", "HttpLines", path)
    check(len(lines) == len(ours) and lines[0].startswith("GET /plain HTTP/1.1 -> 200 3584 bytes, "),
          "the HTTP example prints every exchange: %s" % lines[:1])


def java_text(v):
    """A value as Java's string concatenation writes it."""
    return "null" if v is None else str(v)


def javadoc_example(source, cls):
    """Compiles the complete example of a javadoc page as it stands; returns its class path."""
    text = open(os.path.join(HERE, "..", "..", "java", "src", "pakto", "message", source)).read()
    start = text.index("<pre>{@code") + len("<pre>{@code")
    code = text[start:text.index("}</pre>", start)]
    lines = [line[3:] if line.startswith(" * ") else line.lstrip(" *") for line in code.splitlines()]
    out = os.path.join(WORK, "examples", cls)
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, cls + ".java"), "w") as f:
        f.write("\n".join(lines))
    javac = os.path.join(os.path.dirname(os.path.realpath(shutil.which(JAVA))), "javac")
    if not os.path.exists(javac):
        javac = "javac"
    r = subprocess.run([javac, "-Xlint:all", "-Werror", "-cp", JAR, "-d", out, os.path.join(out, cls + ".java")],
                       capture_output=True)
    check(r.returncode == 0, "the example of %s compiles: %s" % (source, r.stderr.decode()))
    return out


def run_example(source, cls, capture):
    cp = javadoc_example(source, cls)
    r = subprocess.run([JAVA, "-Xcheck:jni", "-Dpakto.library=" + LIBRARY, "-cp", JAR + ":" + cp, cls, capture],
                       capture_output=True, env=JAVA_ENV)
    check(r.returncode == 0, "the example %s runs: %s" % (cls, r.stderr.decode()))
    return r.stdout.decode().splitlines()


def ours_index(ours, x):
    """The exchange's number in its stream, as -w names its file."""
    same = [y for y in ours if y["stream"] == x["stream"]]
    return same.index(x)


def tls_against_tshark(path):
    r = java("pakto.tool.Tls", "-r", path, "--json")
    check(r.returncode == 0, "tls exited %d: %s" % (r.returncode, r.stderr.decode()))
    ours = {x["stream"]: x for x in (json.loads(line) for line in r.stdout.decode().splitlines())}
    theirs = tshark_fields(path, ["tcp.stream", "tls.handshake.type", "tls.handshake.extensions_server_name",
                                  "tls.handshake.ja3", "tls.handshake.ja3s"], display="tls.handshake.type == 1 || tls.handshake.type == 2")
    want = {}
    for t in theirs:
        w = want.setdefault(int(t["tcp.stream"]), {"sni": None, "ja3": None, "ja3s": None})
        if "1" in split(t["tls.handshake.type"]):
            w["sni"] = t["tls.handshake.extensions_server_name"] or None
            w["ja3"] = t["tls.handshake.ja3"]
        if "2" in split(t["tls.handshake.type"]):
            w["ja3s"] = t["tls.handshake.ja3s"]
    agreed = 0
    for k, w in want.items():
        got = {key: ours.get(k, {}).get(key) for key in ("sni", "ja3", "ja3s")}
        check(got == w, "tls stream %d: ours %s, tshark %s" % (k, got, w))
        agreed += got == w
    print("tls vs tshark: %d of %d connections agree on SNI, JA3 and JA3S" % (agreed, len(want)))
    versions = sorted({x["version"] for x in ours.values()})
    check(versions == ["TLSv1.2", "TLSv1.3"] and len(want) == 6, "tls: 1.2 and 1.3 both seen: %s" % versions)
    check(ours[2]["server_alpn"] == "http/1.1" and ours[0]["alpn"] == ["h2", "http/1.1"], "tls: ALPN offered and chosen")
    lines = run_example("TlsHandshake.java", "TlsNames", path)
    check(lines == ["%d %s %s %s" % (k, java_text(x["sni"]), x["ja3"], x["ja3s"]) for k, x in sorted(ours.items())],
          "the TLS example prints each connection's name and fingerprints: %s" % lines)


def command_line(tool, capture):
    """The rules every tool keeps: --help, usage mistakes, input failures, closed pipes, full disks."""
    cls = "pakto.tool." + tool
    r = java(cls, "--help")
    check(r.returncode == 0 and r.stdout.decode().startswith("usage: "), "%s --help" % tool)
    for args in ([], ["-r", capture, "-i", "lo"], ["--bogus", "-r", capture]):
        r = java(cls, *args)
        check(r.returncode == 2 and len(r.stderr.decode().splitlines()) == 1, "%s %s: usage mistake, exit 2" % (tool, args))
    missing = os.path.join(WORK, "no-such.pcap")
    r = java(cls, "-r", missing)
    check(r.returncode == 1 and r.stderr.decode().count(missing) == 1 and len(r.stderr.decode().splitlines()) == 1,
          "%s: a missing file, exit 1: %s" % (tool, r.stderr.decode()))
    p = subprocess.Popen([JAVA, "-Dpakto.library=" + LIBRARY, "-cp", JAR, cls, "-r", capture],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=JAVA_ENV)
    p.stdout.readline()
    p.stdout.close()
    err = p.stderr.read().decode()
    check(p.wait() == 0 and err == "", "%s: a closed pipe ends it quietly: %s" % (tool, err))
    with open("/dev/full", "w") as full:
        r = subprocess.run([JAVA, "-Dpakto.library=" + LIBRARY, "-cp", JAR, cls, "-r", capture], stdout=full,
                           stderr=subprocess.PIPE, env=JAVA_ENV)
    check(r.returncode == 1 and "No space left" in r.stderr.decode(), "%s: a full disk, exit 1: %s" % (tool, r.stderr.decode()))


command_line("Dns", dns)

# The javadoc's DNS example prints every answer that the tool lists.
answers = ["%d %s %s %s" % (m["id"], a["name"], a["type_name"], java_text(a["data"])) for m in ours for a in m["answers"]]
check(run_example("DnsMessage.java", "DnsAnswers", dns) == answers, "the DNS example prints every answer")

if os.getuid() == 0:
    subprocess.run([sys.executable, os.path.join(HERE, "message_traffic.py"), WORK], check=True, timeout=120)
    http_against_tshark(os.path.join(WORK, "http.pcap"), json.load(open(os.path.join(WORK, "http_bodies.json"))))
    # The same exchanges with every connection open at the capture's middle
    # pausing for 400 s: tshark's streams go on, and so do ours.
    frames = rdpcap(os.path.join(WORK, "http.pcap"))
    for p in frames[len(frames) // 2:]:
        p.time += 400
    wrpcap(os.path.join(WORK, "http_paused.pcap"), frames)
    http_against_tshark(os.path.join(WORK, "http_paused.pcap"), json.load(open(os.path.join(WORK, "http_bodies.json"))), False)
    # A connection picked up after its first request: that response is listed without it.
    first = next(i for i, p in enumerate(frames) if TCP in p and bytes(p[TCP].payload).startswith(b"HTTP/"))
    wrpcap(os.path.join(WORK, "http_late.pcap"), frames[first:])
    late = run_example("HttpExchange.java", "HttpLines", os.path.join(WORK, "http_late.pcap"))
    check(late and late[0].startswith("null null null -> 200 3584 bytes, no request seen"),
          "the HTTP example on a connection picked up late: %s" % late[:1])
    tls_against_tshark(os.path.join(WORK, "tls.pcap"))
    dump_against_tcpdump(os.path.join(WORK, "http.pcap"), [])
    command_line("Http", os.path.join(WORK, "http.pcap"))
    command_line("Tls", os.path.join(WORK, "tls.pcap"))
else:
    print("SKIP: real HTTP and TLS in a namespace need root (CI runs as root)")
sys.exit(1 if failures else 0)
