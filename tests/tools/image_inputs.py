#!/usr/bin/env python3
"""The image tool on what it may be handed: kernels in forms the wrapper
cannot unpack (refused by name, taken with --raw), legacy uImages
(mkimage's, and damaged ones), ELF headers asking for more memory than a
board has (refused in bounded memory), a kernel whose zero-filled part
covers the initrd, outputs on a full disk (nothing appears), images cut
short (-l refuses them) and the names -o gives.

usage: image_inputs.py WORK TOOL KERNEL_BIN INITRD"""
import os
import resource
import shutil
import signal
import struct
import subprocess
import sys
import zlib

WORK, TOOL, KERNEL_BIN, INITRD = sys.argv[1:5]
PROG = os.path.basename(TOOL)
failures = []


def fail(what):
    failures.append(what)
    print("FAIL:", what)


def run(args, fsize=None):
    """Runs the tool: exit status, stderr, peak resident KiB."""
    def limits():
        if fsize is not None:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write past the limit fails with EFBIG
            resource.setrlimit(resource.RLIMIT_FSIZE, (fsize, fsize))
    p = subprocess.Popen([TOOL] + args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, preexec_fn=limits)
    err = p.stderr.read().decode(errors="replace")
    _, status, usage = os.wait4(p.pid, 0)
    return os.waitstatus_to_exitcode(status), err, usage.ru_maxrss


def write(name, data):
    path = os.path.join(WORK, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def elf(entry, segments):
    """A 32-bit little-endian MIPS ELF file: segments of (vaddr, file bytes,
    memory size), no sections."""
    header = 52 + 32 * len(segments)
    phdrs, data = b"", b""
    for vaddr, payload, memsz in segments:
        phdrs += struct.pack("<8I", 1, header + len(data), vaddr, vaddr, len(payload), memsz, 7, 4)
        data += payload
    ident = b"\x7fELF\x01\x01\x01" + bytes(9)
    ehdr = ident + struct.pack("<HHIIIIIHHHHHH", 2, 8, 1, entry, 52, 0, 0, 52, 32, len(segments), 40, 0, 0)
    return ehdr + phdrs + data


# Machine-code-like bytes: neither text nor any compressed format.
CODE = bytes(range(256)) * 16

shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
kernel = open(KERNEL_BIN, "rb").read()
member = subprocess.run(["gzip", "-9", "-n", "-c", KERNEL_BIN], stdout=subprocess.PIPE, check=True).stdout
write("kernel.gz", member)
write("notes.txt", b"A kernel's release notes, not a kernel.\n" * 20)


def compressed(command):
    return subprocess.run(command + ["-c", KERNEL_BIN], stdout=subprocess.PIPE, check=True).stdout


# name | arguments | expected exit | fragment of the one line on stderr
# (exit 0: stderr empty). No run may take more memory than a board has.
CASES = [
    ("xz", ["--kernel", write("k.xz", compressed(["xz"]))], 1, "xz-compressed data: the wrapper unpacks gzip only"),
    ("bzip2", ["--kernel", write("k.bz2", compressed(["bzip2"]))], 1, "bzip2-compressed data"),
    ("zstd", ["--kernel", write("k.zst", compressed(["zstd", "-q"]))], 1, "zstd-compressed data"),
    ("lzma", ["--kernel", write("k.lzma", compressed(["xz", "--format=lzma"]))], 1, "lzma-compressed data"),
    ("text", ["--kernel", os.path.join(WORK, "notes.txt")], 1, "a text file, not a kernel (--raw carries"),
    ("xz_raw", ["--kernel", os.path.join(WORK, "k.xz"), "--raw", "--entry", "0x80100000"], 0, ""),
    ("text_raw", ["--kernel", os.path.join(WORK, "notes.txt"), "--raw", "--entry", "0x80100000"], 0, ""),
]

# ELF headers that ask for memory no board has: each refused before it is
# allocated.
HOSTILE = [
    ("vaddr_top", elf(0x80100000, [(0xFFFFFFFF, CODE[:1], 1)]), "segment at 0xFFFFFFFF"),
    ("memsz_huge", elf(0x80100000, [(0x80100000, CODE, 0xBFFFFFFF)]), "lies outside the board's memory"),
    ("past_ram", elf(0x80100000, [(0x87FFF000, CODE, 0x2000)]), "lies outside the board's memory"),
    ("aliased_span", elf(0x80100000, [(0x80100000, CODE, len(CODE)), (0xA7000000, CODE, len(CODE))]),
     "the ELF file's segments span 0x80100000-0xA7001000, more than the board's RAM"),
    ("many_large", elf(0x80100000, [(0x80100000, b"", 0x04000000)] * 64 + [(0x80100000, CODE, len(CODE))]),
     "lies outside the board's memory"),
]
for name, data, fragment in HOSTILE:
    CASES.append((name, ["--kernel", write(name + ".in", data)], 1, fragment))

# A kernel laid out as Debian's: 0x810F0000-0x8159B770 in the file, zero
# filled up to 0x81A9DB80. The initrd may not land in the zero-filled part.
debian = write("debian.in", elf(0x810F0400, [(0x810F0000, (CODE * 1200)[:0x8159B770 - 0x810F0000],
                                              0x81A9DB80 - 0x810F0000)]))
CASES += [
    ("bss_initrd", ["--kernel", debian, "--initrd", INITRD, "--initrd-at", "0x815A0000"], 1,
     "the kernel with its zero-filled part 0x810F0000-0x81A9DB80 overlaps the initrd copy 0x8159FFF8-"),
    ("debian", ["--kernel", debian, "--initrd", INITRD], 0, ""),
]

# Legacy uImages, made by mkimage; damaged copies of its output.
MKIMAGE = shutil.which("mkimage")
if MKIMAGE:
    def uimage(name, payload, *options):
        src = write(name + ".data", payload)
        out = os.path.join(WORK, name + ".uimg")
        subprocess.run([MKIMAGE, "-O", "linux", "-a", "0x80400000", "-e", "0x80403000", "-n", name] +
                       list(options) + ["-d", src, out], stdout=subprocess.DEVNULL, check=True)
        return open(out, "rb").read()

    def patched(data, at, value):
        return data[:at] + bytes([value]) + data[at + 1:]

    mips = ["-A", "mips", "-T", "kernel"]
    u_gzip = uimage("u_gzip", member, *mips, "-C", "gzip")
    u_none = uimage("u_none", kernel, *mips, "-C", "none")
    # The header as documented: its CRC over the header with the field zero.
    zeroed = u_gzip[:4] + bytes(4) + u_gzip[8:64]
    if struct.unpack(">I", u_gzip[4:8])[0] != zlib.crc32(zeroed):
        fail("mkimage's header CRC is not the CRC-32 of the header with that field zero")
    CASES += [
        ("u_gzip", ["--kernel", write("u_gzip.img", u_gzip)], 0, ""),
        ("u_none", ["--kernel", write("u_none.img", u_none)], 0, ""),
        ("u_data_crc", ["--kernel", write("u_data_crc.img", patched(u_none, 200, u_none[200] ^ 1))], 1,
         "a legacy uImage with damaged data (data CRC-32 0x"),
        ("u_header_crc", ["--kernel", write("u_header_crc.img", patched(u_none, 40, u_none[40] ^ 1))], 1,
         "a legacy uImage with a damaged header (header CRC-32 0x"),
        ("u_short", ["--kernel", write("u_short.img", u_none[:-100])], 1,
         "a legacy uImage shorter than its header says (%d of %d data bytes)" % (len(kernel) - 100, len(kernel))),
        ("u_arm", ["--kernel", write("u_arm.img", uimage("u_arm", kernel, "-A", "arm", "-T", "kernel"))], 1,
         "a legacy uImage for architecture 2, not MIPS (5)"),
        ("u_ramdisk", ["--kernel", write("u_rd.img", uimage("u_rd", kernel, "-A", "mips", "-T", "ramdisk"))], 1,
         "a legacy uImage of image type 3, not a kernel (2)"),
    ]
    for comp in ["bzip2", "lzma", "lzo", "lz4", "zstd"]:
        CASES.append(("u_" + comp, ["--kernel", write("u_%s.img" % comp, uimage("u_" + comp, kernel, *mips, "-C", comp))],
                      1, "a legacy uImage with %s-compressed data: the wrapper unpacks gzip only" % comp))
else:
    print("skipped: the uImage rows (mkimage absent; install u-boot-tools)")

for name, args, want, fragment in CASES:
    out = os.path.join(WORK, name + ".elf")
    rc, err, kib = run(args + ["-o", out])
    if rc != want or fragment not in err or (want == 0) != (err == "") or (want == 1 and err.count("\n") != 1):
        fail("%s: exit %d, stderr %r; expected %d with %r" % (name, rc, err, want, fragment))
    if want == 1 and os.path.exists(out):
        fail("%s: a refusal wrote %s" % (name, out))
    if kib > 200 * 1024:
        fail("%s: took %d KiB" % (name, kib))


def listing(image):
    return subprocess.run([TOOL, "-l", image], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


# What was unwrapped: a uImage's addresses, the kernel's memory image.
for image, lines in [("u_gzip.elf", ["Load Address:  0x80400000", "Entry Point:   0x80403000"]),
                     ("debian.elf", ["Memory Image:  0x810F0000-0x81A9DB80 (zero-filled from 0x8159B770)"])]:
    if MKIMAGE or not image.startswith("u_"):
        r = listing(os.path.join(WORK, image))
        for line in lines:
            if line not in r.stdout:
                fail("-l %s lacks %r:\n%s%s" % (image, line, r.stdout, r.stderr))
# A uImage's gzip data is carried as the member itself.
if MKIMAGE:
    rc, err, _ = run(["--kernel", os.path.join(WORK, "kernel.gz"), "--load", "0x80400000", "--entry", "0x80403000",
                      "-o", os.path.join(WORK, "member.elf")])
    with open(os.path.join(WORK, "member.bin"), "rb") as a, open(os.path.join(WORK, "u_gzip.bin"), "rb") as b:
        if rc != 0 or a.read() != b.read():
            fail("the uImage's gzip data and the member itself make different images: %s" % err)

# -o: OUT.elf and OUT.bin from the stem, whatever the extension.
os.makedirs(os.path.join(WORK, "dir.d"), exist_ok=True)
for given, made in [("boot.bin", "boot"), ("boot", "boot"), ("boot.img", "boot"), ("dir.d/boot", "dir.d/boot")]:
    rc, err, _ = run(["-q", "--kernel", KERNEL_BIN, "-o", os.path.join(WORK, given)])
    present = sorted(f for f in os.listdir(os.path.join(WORK, os.path.dirname(made))) if f.startswith("boot"))
    if rc != 0 or present != ["boot.bin", "boot.elf"]:
        fail("-o %s: exit %d, made %s; expected %s.elf and %s.bin" % (given, rc, present, made, made))
    for f in present:
        os.remove(os.path.join(WORK, os.path.dirname(made), f))

# A full disk: neither file appears, the earlier ones stay as they were.
for ext in [".elf", ".bin"]:
    write("full" + ext, b"earlier")
rc, err, _ = run(["--kernel", os.path.join(WORK, "kernel.gz"), "-o", os.path.join(WORK, "full.elf")], fsize=100000)
kept = all(open(os.path.join(WORK, "full" + ext), "rb").read() == b"earlier" for ext in [".elf", ".bin"])
left = [f for f in os.listdir(WORK) if ".new" in f]
if rc != 1 or "full.elf: File too large" not in err or not kept or left:
    fail("full disk: exit %d, %r, earlier files kept: %s, left behind: %s" % (rc, err, kept, left))

# Images cut short of what their headers say: -l refuses them.
rc, err, _ = run(["-q", "--kernel", KERNEL_BIN, "--initrd", INITRD, "-o", os.path.join(WORK, "whole.elf")])
whole_elf = open(os.path.join(WORK, "whole.elf"), "rb").read()
whole_bin = open(os.path.join(WORK, "whole.bin"), "rb").read()
for name, data, fragment in [
        ("cut_initrd.bin", whole_bin[:-1], "the image ends inside its initrd block (4093 bytes of payload)"),
        ("cut_member.bin", whole_bin[:len(whole_bin) // 2], "the image ends inside its kernel member"),
        ("cut_sections.elf", whole_elf[:-1], "the file ends before its sections do"),
        ("cut_segment.elf", whole_elf[:len(whole_elf) // 2], "a loadable segment lies outside the file"),
        # KERNEL_GZ_SIZE, in the parameter block at 0x8200EFE0, made 0.
        ("empty_member.bin", whole_bin[:0xEFE4] + bytes(4) + whole_bin[0xEFE8:],
         "its kernel member is empty (KERNEL_GZ_SIZE 0)")]:
    r = listing(write(name, data))
    if r.returncode != 1 or fragment not in r.stderr:
        fail("-l %s: exit %d, %r; expected 1 with %r" % (name, r.returncode, r.stderr, fragment))

if failures:
    sys.exit(1)
print("all %d cases as expected" % len(CASES))
