#!/usr/bin/python3
"""Real HTTP and TLS, captured in a network namespace of its own (as root):

- HTTP/1.1 between a small Python server (Content-Length, chunked, gzip,
  deflate, chunked gzip, HEAD, 304, 204, POST, a body to the close) and
  Python clients on port 8080: keep-alive connections, a pipelined one;
- TLS 1.2 and 1.3 between `openssl s_server` and `openssl s_client` on port
  443, with and without SNI and ALPN.

Writes DIR/http.pcap, DIR/tls.pcap and DIR/http_bodies.json (each path's
body as the server sent it, before any content coding, in hex).

usage: message_traffic.py DIR"""
import gzip
import hashlib
import http.client
import http.server
import json
import os
import re
import socket
import subprocess
import sys
import threading
import time
import zlib

OUT = sys.argv[1]
NS = "pakto-msg-%d" % os.getpid()


def body_of(path):
    """The decoded body of a path: bytes that differ per path, a few KiB."""
    seed = hashlib.sha256(path.encode()).digest()
    return b"".join(hashlib.sha256(seed + bytes([i])).digest() for i in range(64 + len(path) * 8))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_HEAD(self):
        self.reply(head=True)

    def do_GET(self):
        self.reply()

    def do_POST(self):
        n = int(self.headers.get("Content-Length", "0"))
        data = self.rfile.read(n)
        self.send_response(201)
        body = hashlib.sha256(data).hexdigest().encode()
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def reply(self, head=False):
        path = self.path.split("?")[0]
        body = body_of(self.path)
        if path == "/notmodified":
            self.send_response(304)
            self.end_headers()
            return
        if path == "/nocontent":
            self.send_response(204)
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        wire = body
        if path.startswith("/gzip"):
            wire = gzip.compress(body)
            self.send_header("Content-Encoding", "gzip")
        elif path.startswith("/deflate"):
            wire = zlib.compress(body)
            self.send_header("Content-Encoding", "deflate")
        if path.endswith("chunked"):
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            if head:
                return
            for i in range(0, len(wire), 700):
                piece = wire[i:i + 700]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\nX-Done: yes\r\n\r\n")
        elif path == "/close":
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(wire)
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(len(wire)))
            self.end_headers()
            if not head:
                self.wfile.write(wire)


def http_clients():
    paths = ["/plain", "/chunked", "/gzip", "/deflate", "/gzip-chunked", "/plain?q=1"]
    # One keep-alive connection, every kind of exchange.
    c = http.client.HTTPConnection("127.0.0.1", 8080)
    for p in paths:
        c.request("GET", p, headers={"User-Agent": "pakto-test/1"})
        c.getresponse().read()
    c.request("HEAD", "/plain")
    c.getresponse().read()
    c.request("GET", "/notmodified", headers={"If-None-Match": "x"})
    c.getresponse().read()
    c.request("GET", "/nocontent")
    c.getresponse().read()
    c.request("POST", "/echo", body=b"posted " * 300, headers={"Content-Type": "text/plain"})
    c.getresponse().read()
    c.close()
    # A few connections at once.
    threads = [threading.Thread(target=lambda p=p: one(p)) for p in ["/gzip?%d" % i for i in range(4)]]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    # Pipelined: three requests in one write, then the answers.
    s = socket.create_connection(("127.0.0.1", 8080))
    s.sendall(b"".join(b"GET /pipe%d HTTP/1.1\r\nHost: localhost\r\n\r\n" % i for i in range(3)))
    time.sleep(0.3)
    s.shutdown(socket.SHUT_WR)
    while s.recv(65536):
        pass
    s.close()
    # A body that ends with the connection.
    c = http.client.HTTPConnection("127.0.0.1", 8080)
    c.request("GET", "/close")
    c.getresponse().read()
    c.close()


def one(path):
    c = http.client.HTTPConnection("127.0.0.1", 8080)
    c.request("GET", path)
    c.getresponse().read()
    c.close()


def captured(name, traffic):
    """Captures on lo while `traffic` runs, into OUT/name. On a loaded
    machine a capture can miss frames that the peers exchanged (tcpdump's
    count of drops, or segments that tshark finds acknowledged but not
    captured): such a capture is made again, so that the tests compare the
    tools on whole conversations."""
    path = os.path.join(OUT, name)
    for attempt in range(3):
        cap = subprocess.Popen(["tcpdump", "-i", "lo", "--immediate-mode", "-U", "-B", "65536", "-s", "0",
                                "-w", path, "tcp"], stderr=subprocess.PIPE)
        time.sleep(0.5)
        traffic()
        time.sleep(0.5)
        cap.terminate()
        report = cap.communicate()[1].decode()
        dropped = re.search(r"(\d+) packets? dropped by kernel", report)
        lost = subprocess.run(["tshark", "-n", "-r", path, "-Y", "tcp.analysis.ack_lost_segment || tcp.analysis.lost_segment",
                               "-T", "fields", "-e", "frame.number"], capture_output=True).stdout.split()
        if (dropped is None or int(dropped.group(1)) == 0) and not lost:
            return
        print("%s: the capture missed frames (%s dropped, %d gaps), capturing again"
              % (name, dropped.group(1) if dropped else 0, len(lost)), file=sys.stderr)
    sys.exit("%s: every capture missed frames" % name)


def inside():
    """Runs in the namespace: captures on lo while the traffic runs."""
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    # HTTP
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 8080), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    captured("http.pcap", http_clients)
    server.shutdown()
    # TLS
    key, cert = os.path.join(OUT, "key.pem"), os.path.join(OUT, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", key, "-out", cert, "-subj", "/CN=test.example", "-days", "2"],
                   check=True, capture_output=True)
    clients = [
        ["-tls1_3", "-servername", "one.example", "-alpn", "h2,http/1.1"],
        ["-tls1_3", "-noservername"],
        ["-tls1_2", "-servername", "two.example", "-alpn", "http/1.1"],
        ["-tls1_2", "-noservername"],
        ["-tls1_2", "-servername", "three.example", "-cipher", "ECDHE-ECDSA-AES128-SHA"],
        ["-tls1_3", "-servername", "four.example", "-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256"],
    ]

    def tls_clients():
        server = subprocess.Popen(["openssl", "s_server", "-accept", "443", "-cert", cert, "-key", key, "-alpn",
                                   "http/1.1", "-naccept", str(len(clients)), "-quiet"],
                                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        for args in clients:
            subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:443", *args], input=b"",
                           capture_output=True, timeout=20)
        server.wait(timeout=20)
    captured("tls.pcap", tls_clients)


if len(sys.argv) > 2 and sys.argv[2] == "--inside":
    inside()
    sys.exit(0)
subprocess.run(["ip", "netns", "add", NS], check=True)
try:
    subprocess.run(["ip", "netns", "exec", NS, sys.executable, os.path.abspath(__file__), OUT, "--inside"], check=True)
finally:
    subprocess.run(["ip", "netns", "del", NS])
paths = ["/plain", "/chunked", "/gzip", "/deflate", "/gzip-chunked", "/plain?q=1", "/close"] + \
    ["/gzip?%d" % i for i in range(4)] + ["/pipe%d" % i for i in range(3)]
with open(os.path.join(OUT, "http_bodies.json"), "w") as f:
    json.dump({p: body_of(p).hex() for p in paths}, f)
