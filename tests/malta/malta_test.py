#!/usr/bin/env python3
"""The kit's two MIPS programs on QEMU's MIPS Malta, booted as a user would
boot them (qemu-system-mipsel -M malta -kernel IMAGE.elf), watched through
QEMU's serial ports and its QMP monitor.

    malta_test.py CASE --tool KIT_IMAGE --board BOARD --kernel-elf ELF
                  --kernel-bin BIN --splash SPLASH_ELF --scratch DIR

CASE: bootwrap (the test kernel wrapped for Malta with an initrd: unpacked,
entered with QEMU's a0-a3, its command line and initrd intact), ports (each
of the Malta's serial ports as the wrapper's console) or splash (the
picture QEMU's RAM holds against the simulator's frame buffer). Exits 77
(skipped) when QEMU is not installed."""

import argparse
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

QEMU = "qemu-system-mipsel"
TIMEOUT = 30  # seconds for any one wait; a run takes about one
PHYSICAL = 0x1FFFFFFF
HEAP_END = 0x85000000
SERIAL_RECORD = 28  # bytes of one serial-port record in the wrapper's table


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


class Qemu:
    """One Malta with 256 MiB booting KERNEL, its serial ports written to
    files in DIR, its QMP monitor on a socket there."""

    def __init__(self, directory, kernel, append=None, ports=1):
        self.directory = directory
        self.ports = [os.path.join(directory, "serial%d.txt" % i) for i in range(ports)]
        # A short private path: a socket's name has room for about 100 bytes.
        self.socket_dir = tempfile.mkdtemp(prefix="malta-qmp-")
        socket_path = os.path.join(self.socket_dir, "qmp.sock")
        args = [QEMU, "-M", "malta", "-m", "256", "-nographic", "-vga", "none", "-nic", "none",
                "-no-reboot", "-monitor", "none", "-qmp", "unix:%s,server=on,wait=on" % socket_path]
        for path in self.ports:
            args += ["-serial", "file:" + path]
        # -kernel as given: QEMU passes its name as argument string 0.
        args += ["-kernel", os.path.basename(kernel)]
        if append is not None:
            args += ["-append", append]
        # Under timeout(1): QEMU ends even when this script is killed.
        self.process = subprocess.Popen(["timeout", str(4 * TIMEOUT)] + args, cwd=os.path.dirname(kernel),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.qmp = socket.socket(socket.AF_UNIX)
        try:
            deadline = time.monotonic() + TIMEOUT
            while True:
                try:
                    self.qmp.connect(socket_path)
                    break
                except (FileNotFoundError, ConnectionRefusedError):
                    if self.process.poll() is not None or time.monotonic() > deadline:
                        self.close()
                        fail("QEMU did not start: " + self.process.stdout.read().decode(errors="replace"))
                    time.sleep(0.02)
            self.qmp.settimeout(TIMEOUT)
            self.replies = self.qmp.makefile("r")
            self.replies.readline()  # the greeting
            self.command("qmp_capabilities")
        except SystemExit:
            self.close()
            raise
        except Exception as error:  # QEMU quit early: its own words say why
            self.close()
            fail("QEMU (%s): %s" % (error, self.process.stdout.read().decode(errors="replace").strip()))

    def command(self, name, **arguments):
        self.qmp.sendall(json.dumps({"execute": name, "arguments": arguments}).encode() + b"\n")
        while True:
            reply = json.loads(self.replies.readline())
            if "error" in reply:
                fail("QMP %s: %s" % (name, reply["error"]))
            if "return" in reply:
                return reply["return"]

    def registers(self):
        """pc and the general registers, by name, from `info registers`."""
        text = self.command("human-monitor-command", **{"command-line": "info registers"})
        regs = {name: int(value, 16) for name, value in re.findall(r"\b([a-z][a-z0-9]) ([0-9a-f]{8})\b", text)}
        regs["pc"] = int(re.search(r"pc=0x([0-9a-f]+)", text).group(1), 16)
        return regs

    def memory(self, address, length):
        """Bytes at a physical address (the VM stopped first)."""
        path = os.path.join(self.directory, "memory.bin")
        self.command("pmemsave", val=address & PHYSICAL, size=length, filename=path)
        with open(path, "rb") as f:
            data = f.read()
        os.remove(path)
        return data

    def serial(self, port=0):
        with open(self.ports[port], "rb") as f:
            return f.read()

    def wait_serial(self, pattern, port=0):
        """The port's output once it matches pattern (bytes regex)."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            out = self.serial(port)
            match = re.search(pattern, out)
            if match:
                return out, match
            if time.monotonic() > deadline:
                fail("serial port %d: no %r within %d s, got %r" % (port, pattern, TIMEOUT, out))
            time.sleep(0.05)

    def close(self):
        self.process.terminate()  # timeout(1) passes it on to QEMU
        try:
            self.process.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.qmp.close()
        shutil.rmtree(self.socket_dir, ignore_errors=True)


def run(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    check(result.returncode == 0, "%s: exit %d\n%s%s" % (" ".join(command), result.returncode,
                                                         result.stdout.decode(), result.stderr.decode()))
    return result.stdout.decode()


def fresh_dir(scratch, name):
    path = os.path.join(scratch, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def elf_symbol_offset(path, symbol):
    """File offset of a symbol's bytes in a 32-bit little-endian ELF file."""
    with open(path, "rb") as f:
        d = f.read()
    phoff, shoff = struct.unpack_from("<II", d, 0x1C)
    phentsize, phnum, shentsize, shnum = struct.unpack_from("<HHHH", d, 0x2A)
    sections = [struct.unpack_from("<10I", d, shoff + i * shentsize) for i in range(shnum)]
    address = None
    for s in sections:
        if s[1] == 2:  # SHT_SYMTAB; s[6] links its string table
            names = sections[s[6]][4]
            for at in range(s[4], s[4] + s[5], 16):
                name, value = struct.unpack_from("<II", d, at)
                if d[names + name:d.index(b"\0", names + name)] == symbol.encode():
                    address = value
    check(address is not None, "%s: no symbol %s" % (path, symbol))
    for i in range(phnum):
        kind, offset, vaddr, _, filesz = struct.unpack_from("<5I", d, phoff + i * phentsize)
        if kind == 1 and vaddr <= address < vaddr + filesz:
            return offset + address - vaddr
    fail("%s: %s is not in a loaded segment" % (path, symbol))


def listing_field(listing, label):
    match = re.search(r"^%s:\s+(.*)$" % re.escape(label), listing, re.M)
    check(match, "no %s line in the listing:\n%s" % (label, listing))
    return match.group(1)


def arguments(vm, a0, a1, a2):
    """The strings QEMU's boot loader passed: a0 argument strings at a1,
    then the environment at a2 (name, value, ..., up to a null pointer);
    the random seed's value left out."""
    base = a1 & ~0xFFF
    block = vm.memory(base, 0x2000)

    def word(address):
        return struct.unpack_from("<I", block, address - base)[0]

    def string(address):
        at = address - base
        return block[at:block.index(b"\0", at)].decode()

    argv = [string(word(a1 + 4 * i)) for i in range(a0)]
    env = []
    at = a2
    while word(at):
        env.append(string(word(at)))
        at += 4
    if "rngseed" in env:
        del env[env.index("rngseed") + 1]
    return argv, env


TEST_KERNEL_LINE = rb"test kernel: a0=([0-9A-F]{8}) a1=([0-9A-F]{8}) a2=([0-9A-F]{8}) a3=([0-9A-F]{8})\n\r"
APPEND = "console=ttyS0 root=/dev/ram0"


def case_bootwrap(o):
    # The oracle: the test kernel booted by QEMU itself, without the wrapper.
    direct = fresh_dir(o.scratch, "direct")
    shutil.copy(o.kernel_elf, os.path.join(direct, "kernel.elf"))
    vm = Qemu(direct, os.path.join(direct, "kernel.elf"), append=APPEND)
    try:
        _, match = vm.wait_serial(TEST_KERNEL_LINE)
        vm.command("stop")
        qemu_regs = [int(x, 16) for x in match.groups()]
        qemu_args = arguments(vm, *qemu_regs[:3])
    finally:
        vm.close()
    check(qemu_args[0][1] == APPEND, "QEMU passed %r" % (qemu_args,))

    # Wrapped for Malta with an initrd whose size is no multiple of 4.
    wrapped = fresh_dir(o.scratch, "wrapped")
    initrd = os.urandom(200003)
    with open(os.path.join(wrapped, "initrd.img"), "wb") as f:
        f.write(initrd)
    image = os.path.join(wrapped, "kernel.elf")
    listing = run([o.tool, "--board", "malta", "--kernel", o.kernel_elf, "--initrd",
                   os.path.join(wrapped, "initrd.img"), "-o", image])
    check(listing_field(listing, "Board").startswith("malta (QEMU's MIPS Malta)"), listing)
    params = listing_field(listing, "Kernel Args")
    match = re.fullmatch(r"rd_start=0x([0-9A-F]{8}) rd_size=(\d+)", params)
    check(match, "Kernel Args: " + params)
    rd_start, rd_size = int(match.group(1), 16), int(match.group(2))
    check(rd_size == len(initrd), params)
    check(rd_start % 4096 == 0 and rd_start - 8 >= HEAP_END,
          "rd_start 0x%08X: not page-aligned above the heap" % rd_start)
    gz_size = int(re.search(r"KERNEL_GZ_SIZE (\d+)", listing).group(1))
    dest = int(re.search(r"block copied to 0x([0-9A-F]{8})", listing).group(1), 16)

    vm = Qemu(wrapped, image, append=APPEND + " " + params)
    try:
        out, match = vm.wait_serial(TEST_KERNEL_LINE)
        vm.command("stop")
        end = 0x8200F000 + gz_size
        block = 8 + len(initrd)
        expected = ("loaded at:     82000000 %08X\n\rzimage at:     8200F000 %08X\n\r"
                    "Uncompressing Linux at load address 80100000\n\r"
                    "initrd at:     %08X %08X\n\rrelocated to:  %08X %08X\n\r"
                    "Booting linux kernel\n\r" % (end, end, end, end + block, dest, dest + block))
        check(out.decode() == expected + match.group(0).decode(),
              "the console shows %r, expected %r then the test kernel's line" % (out, expected))
        regs = [int(x, 16) for x in match.groups()]
        check(regs == qemu_regs, "the kernel got a0-a3 %s; QEMU's boot loader set %s" %
              (["%08X" % r for r in regs], ["%08X" % r for r in qemu_regs]))
        argv, env = arguments(vm, *regs[:3])
        check(argv[0] == "kernel.elf" and argv[1:] == [APPEND + " " + params] and env == qemu_args[1],
              "the kernel got the strings %r %r; QEMU passed %r" % (argv, env, qemu_args))
        with open(o.kernel_bin, "rb") as f:
            kernel = f.read()
        check(vm.memory(0x80100000, len(kernel)) == kernel, "the bytes at 0x80100000 are not the test kernel's")
        check(vm.memory(rd_start, rd_size) == initrd, "the bytes at rd_start are not the initrd's")
    finally:
        vm.close()


def case_ports(o):
    """Each of the Malta's ports as the console: the image's table with that
    port's record first; the wrapper's lines come out of that QEMU port."""
    made = fresh_dir(o.scratch, "ports")
    image = os.path.join(made, "malta.elf")
    run([o.tool, "-q", "--board", "malta", "--kernel", o.kernel_elf, "-o", image])
    table = elf_symbol_offset(image, "serial_ports")
    with open(image, "rb") as f:
        original = f.read()
    records = [original[table + SERIAL_RECORD * i:table + SERIAL_RECORD * (i + 1)] for i in range(3)]
    for port, name in ((0, "COM1"), (1, "COM2"), (2, "the CBUS UART")):
        order = [port] + [i for i in range(3) if i != port]
        patched = os.path.join(made, "port%d.elf" % port)
        with open(patched, "wb") as f:
            f.write(original[:table] + b"".join(records[i] for i in order) + original[table + 3 * SERIAL_RECORD:])
        vm = Qemu(made, patched, ports=3)
        try:
            vm.wait_serial(rb"Booting linux kernel\n\r", port)
            out = vm.serial(port)
            check(out.startswith(b"loaded at:     82000000 "), "%s: %r" % (name, out))
            for other in range(3):
                if other != port:
                    # COM1 carries the test kernel's own line, nothing of the wrapper's.
                    rest = re.sub(TEST_KERNEL_LINE, b"", vm.serial(other))
                    check(rest == b"", "%s as the console, port %d got %r" % (name, other, rest))
        finally:
            vm.close()


def case_splash(o):
    """The splash program paints into RAM at the frame-buffer address and
    returns 0 to QEMU's boot loader; the picture is the simulator's, byte
    for byte."""
    size = 720 * 576 * 4
    made = fresh_dir(o.scratch, "splash")
    simulated = os.path.join(made, "simulated.bin")
    run([o.board, "--dump", "0x07800000:%d:%s" % (size, simulated), o.splash])
    vm = Qemu(made, o.splash)
    try:
        deadline = time.monotonic() + TIMEOUT
        while True:
            regs = vm.registers()
            # Returned: back in the boot loader, at the address it called from.
            if regs["pc"] >= 0xBFC00000 and regs["pc"] == regs["ra"]:
                break
            check(time.monotonic() < deadline, "the splash program did not return: pc 0x%08X" % regs["pc"])
            time.sleep(0.05)
        vm.command("stop")
        check(regs["v0"] == 0, "the splash program returned %d" % regs["v0"])
        with open(simulated, "rb") as f:
            picture = f.read()
        painted = vm.memory(0x07800000, size)
        check(len(painted) == size and len(picture) == size, "read %d and %d bytes" % (len(painted), len(picture)))
        if painted != picture:
            fail("the frame buffer differs from the simulator's at byte %d" %
                 next(i for i in range(size) if painted[i] != picture[i]))
        check(picture.count(0) < size, "the simulator's frame buffer is empty")
    finally:
        vm.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=["bootwrap", "ports", "splash"])
    for name in ("--tool", "--board", "--kernel-elf", "--kernel-bin", "--splash", "--scratch"):
        parser.add_argument(name, required=True)
    o = parser.parse_args()
    if not shutil.which(QEMU):
        print("skipped: %s is not installed (Debian package qemu-system-mips; ./kit deps --test)" % QEMU)
        sys.exit(77)
    {"bootwrap": case_bootwrap, "ports": case_ports, "splash": case_splash}[o.case](o)
    print("passed: " + o.case)


if __name__ == "__main__":
    main()
