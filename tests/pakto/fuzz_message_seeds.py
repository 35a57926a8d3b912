#!/usr/bin/python3
"""Seed inputs of the message fuzz target (fuzz_messages.cpp): a DNS
message with compression and EDNS0, DNS over TCP, HTTP exchanges (chunked,
gzip, pipelined) and TLS hellos, in its piece format.

usage: fuzz_message_seeds.py DIR"""
import gzip
import os
import struct
import sys

OUT = sys.argv[1]


def pieces(kind, parts):
    """The target's input: the kind byte, then (direction, bytes) pieces of at most 255 bytes."""
    out = bytearray([kind])
    for d, data in parts:
        for i in range(0, len(data), 255):
            chunk = data[i:i + 255]
            out += bytes([d << 7, len(chunk)]) + chunk
    return bytes(out)


def name(dotted):
    return b"".join(bytes([len(x)]) + x.encode() for x in dotted.split(".")) + b"\0"


dns = (struct.pack(">6H", 0x1234, 0x8180, 1, 2, 0, 1) + name("www.example.com") + struct.pack(">HH", 1, 1) +
       b"\xc0\x0c" + struct.pack(">HHIH", 5, 1, 60, 6) + b"\x03web\xc0\x10" +
       b"\xc0\x2d" + struct.pack(">HHIH", 1, 1, 60, 4) + bytes([192, 0, 2, 1]) +
       b"\x00" + struct.pack(">HHIH", 41, 4096, 0x01008000, 12) + struct.pack(">HH", 10, 8) + b"\x01" * 8)
body = gzip.compress(b"hello " * 100)
http = [(0, b"GET / HTTP/1.1\r\nHost: a\r\n\r\nHEAD /h HTTP/1.1\r\n\r\n"),
        (1, b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nT: 1\r\n\r\n"
            b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"),
        (0, b"POST /p HTTP/1.1\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n"),
        (1, b"HTTP/1.1 100 Continue\r\n\r\n"), (0, b"abc"),
        (1, b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: %d\r\n\r\n" % len(body) + body)]


def ext(t, data):
    return struct.pack(">HH", t, len(data)) + data


def v16(data):
    return struct.pack(">H", len(data)) + data


hello = (b"\x03\x03" + b"\x11" * 32 + b"\x00" + v16(b"\x2a\x2a\x13\x01\xc0\x2b") + b"\x01\x00" +
         v16(ext(0, v16(b"\x00" + v16(b"example.org"))) + ext(16, v16(b"\x02h2")) + ext(43, b"\x04\x03\x04\x03\x03") +
             ext(10, v16(b"\x00\x1d")) + ext(11, b"\x01\x00")))
client = b"\x01" + struct.pack(">I", len(hello))[1:] + hello
server_body = b"\x03\x03" + b"\x22" * 32 + b"\x00\x13\x01\x00" + v16(ext(43, b"\x03\x04"))
server = b"\x02" + struct.pack(">I", len(server_body))[1:] + server_body


def records(hs, version=b"\x03\x01"):
    return b"\x16" + version + struct.pack(">H", len(hs)) + hs


seeds = {
    "dns": bytes([0]) + dns,
    "dns_tcp": pieces(1, [(0, struct.pack(">H", len(dns)) + dns + struct.pack(">H", len(dns)) + dns)]),
    "http": pieces(2, http),
    "http_small_bounds": pieces(2 | 0x30, http),
    "tls": pieces(3, [(0, records(client[:40]) + records(client[40:])), (1, records(server, b"\x03\x03"))]),
}
os.makedirs(OUT, exist_ok=True)
for n, data in seeds.items():
    with open(os.path.join(OUT, n), "wb") as f:
        f.write(data)
