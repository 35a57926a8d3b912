#!/usr/bin/python3
"""The far end of real TCP connections: python3 tcp_peer.py ADDRESS PORT.

Every connection gets back what it sends with each byte inverted (so that
the two directions differ), until it shuts its side; then this side closes.
Prints "ready" once it listens; ends when its standard input does.
"""
import socket
import socketserver
import sys
import threading

INVERT = bytes(255 - b for b in range(256))


class Invert(socketserver.BaseRequestHandler):
    def handle(self):
        while True:
            data = self.request.recv(65536)
            if not data:
                break
            self.request.sendall(data.translate(INVERT))
        self.request.shutdown(socket.SHUT_WR)


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


server = Server((sys.argv[1], int(sys.argv[2])), Invert)
threading.Thread(target=server.serve_forever, daemon=True).start()
print("ready", flush=True)
sys.stdin.read()
