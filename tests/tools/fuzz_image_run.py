#!/usr/bin/env python3
"""Seeds the image tool's fuzz target with one input of each role (made
from the kit's own kernel, pictures and images) and runs it for SECONDS
with memory bounds; new inputs go to SCRATCH only.

usage: fuzz_image_run.py FUZZER TOOL OBJCOPY KERNEL_ELF JPEG_DIR SCRATCH SECONDS [FUZZER-ARGS...]"""
import os
import shutil
import struct
import subprocess
import sys

FUZZER, TOOL, OBJCOPY, KERNEL_ELF, JPEG_DIR, SCRATCH, SECONDS = sys.argv[1:8]
FUZZER = os.path.abspath(FUZZER)
EXTRA = sys.argv[8:]
shutil.rmtree(SCRATCH, ignore_errors=True)
corpus = os.path.join(SCRATCH, "corpus")
work = os.path.join(SCRATCH, "work")
os.makedirs(corpus)
os.makedirs(work)


def path(name):
    return os.path.join(work, name)


def seed(name, role, data):
    with open(os.path.join(corpus, name), "wb") as f:
        f.write(bytes([role]) + data)


def run(*command, **kw):
    return subprocess.run(list(command), check=True, stdout=subprocess.PIPE, **kw).stdout


# Kernels: the test kernel's loadable bytes as a stripped ELF file, as a
# gzip member, as a uImage of it, as xz data.
run(OBJCOPY, "--strip-all", KERNEL_ELF, path("kernel.elf"))
kernel_elf = open(path("kernel.elf"), "rb").read()
run(OBJCOPY, "-O", "binary", KERNEL_ELF, path("kernel.bin"))
member = run("gzip", "-9", "-n", "-c", path("kernel.bin"))
seed("elf", 0, kernel_elf)
seed("gzip", 0, member)
seed("xz", 0, run("xz", "-c", path("kernel.bin")))
open(path("kernel.gz"), "wb").write(member)
if shutil.which("mkimage"):
    run("mkimage", "-A", "mips", "-O", "linux", "-T", "kernel", "-C", "gzip", "-a", "0x80400000", "-e",
        "0x80403000", "-n", "seed", "-d", path("kernel.gz"), path("kernel.uimg"))
    seed("uimage", 0, open(path("kernel.uimg"), "rb").read())

# A layout request: every field given, an initrd of 4 KiB.
fields = struct.pack("<12I", 1 | 2 | 4 | 32, 0x80100000, 0x80100400, 0x80400000, 0, 0, 4000, 0x10000,
                     0x20000, 0, 0, 0)
seed("layout", 1, fields + bytes(range(256)) * 16)

# Pictures: the decoder's corpus.
for name in sorted(os.listdir(JPEG_DIR)):
    seed("jpeg_" + name, 2, open(os.path.join(JPEG_DIR, name), "rb").read())

# Images: a wrapper image of the kernel's member and initrd, as a stripped
# ELF file and as a flash image.
run(TOOL, "-q", "--kernel", path("kernel.gz"), "--initrd", path("kernel.bin"), "--initrd-at", "0x80800000", "-o", path("image.elf"))
run(OBJCOPY, "--strip-all", path("image.elf"), path("image_stripped.elf"))
seed("image_elf", 3, open(path("image_stripped.elf"), "rb").read())
seed("image_bin", 3, open(path("image.bin"), "rb").read())

# 16 MiB is the target's board RAM: no input may make it allocate much
# more than that at once, nor hold much more.
args = [FUZZER, "-seed=1", "-max_total_time=" + SECONDS, "-timeout=10", "-max_len=131072",
        "-malloc_limit_mb=48", "-rss_limit_mb=768", "-print_final_stats=1"] + EXTRA + [os.path.join(SCRATCH, "new"),
                                                                                         corpus]
os.makedirs(os.path.join(SCRATCH, "new"))
sys.exit(subprocess.run(args, cwd=SCRATCH).returncode)
