#!/usr/bin/python3
"""Writes a pcap capture of FRAMES UDP frames of 62 bytes (1,000 a second) to
standard output; with BURST and PAUSE it pauses PAUSE seconds after each BURST
frames. With --taken FILE a closed pipe ends it quietly, and FILE receives
"WRITTEN TOTAL": the bytes the reader took and the bytes of the whole capture.

usage: udp_capture.py FRAMES [BURST PAUSE] [--taken FILE]"""
import struct
import sys
import time

FRAME = bytes.fromhex("02000000000202000000000108004500002000010000401100000a0000010a000002"
                      "03e807d0000c000061626364")
HEADER = struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1)


def record(i):
    return struct.pack("<IIII", 1767225600 + i // 1000, i % 1000 * 1000, len(FRAME), len(FRAME)) + FRAME


def main():
    args = sys.argv[1:]
    taken = None
    if "--taken" in args:
        at = args.index("--taken")
        taken = args[at + 1]
        del args[at:at + 2]
    frames = int(args[0])
    burst, pause = (int(args[1]), float(args[2])) if len(args) == 3 else (frames, 0.0)
    out = sys.stdout.buffer
    total = len(HEADER) + frames * len(record(0))
    written = 0
    try:
        written += out.write(HEADER)
        for start in range(0, frames, burst):
            if start > 0:
                out.flush()
                time.sleep(pause)
            chunk = b"".join(record(i) for i in range(start, min(start + burst, frames)))
            for at in range(0, len(chunk), 65536):
                written += out.write(chunk[at:at + 65536])
                out.flush()
    except BrokenPipeError:
        if taken is None:
            raise
        sys.stderr.close()  # nothing more to say: the reader has gone
    if taken is not None:
        with open(taken, "w") as f:
            f.write("%d %d" % (written, total))


if __name__ == "__main__":
    main()
