#!/usr/bin/env python3
"""Where the target's instructions go: runs the board simulator with a
spread of instruction budgets and bins the PCs where it stopped by function
and, inside the decoder's fast loop, into window-copy blocks (those that
move words with swl/swr, or bytes in a loop of their own) and the rest.

  target_profile.py BOARD ELF TOTAL_INSTRUCTIONS SAMPLES NM OBJDUMP
Prints one JSON object: the share of samples per category, in percent."""
import bisect
import json
import re
import subprocess
import sys

board, elf, total, samples, nm, objdump = sys.argv[1:7]
total, samples = int(total), int(samples)

def code_symbols(*flags):
    """(address, name) of the image's functions, in address order."""
    found = []
    for line in subprocess.run([nm, '-n', *flags, elf], capture_output=True, text=True, check=True).stdout.splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3 and parts[1] in 'tT' and not parts[2].startswith('$'):
            found.append((int(parts[0], 16), parts[2]))
    return found


def plain_name(demangled):
    """decode_fast for '(anonymous namespace)::decode_fast(decoder*, ...)'."""
    prefix = '(anonymous namespace)::'
    return (demangled[len(prefix):] if demangled.startswith(prefix) else demangled).split('(')[0]


# The C++ functions carry mangled names; the bins use the plain ones.
mangled = code_symbols()
symbols = [(a, plain_name(n)) for a, n in code_symbols('--demangle')]
assert [a for a, _ in mangled] == [a for a, _ in symbols]
starts = [a for a, _ in symbols]
fast_name = mangled[[n for _, n in symbols].index('decode_fast')][1]

# Basic blocks of decode_fast; a block ends with the delay slot of a branch.
listing = subprocess.run([objdump, '-d', '--no-show-raw-insn', '--disassemble-symbols=' + fast_name, elf],
                         capture_output=True, text=True, check=True).stdout
copy, block, ops, branch_target, after_branch = set(), [], [], None, False
for line in listing.splitlines():
    m = re.match(r'\s*([0-9a-f]+):\s+(\S+)(.*)', line)
    if not m:
        continue
    addr, op, rest = int(m.group(1), 16), m.group(2), m.group(3)
    block.append(addr)
    ops.append(op)
    if after_branch:
        backward = branch_target is not None and block[0] <= branch_target <= addr
        if 'swl' in ops or 'swr' in ops or (backward and 'lbu' in ops and 'sb' in ops):
            copy.update(block)
        block, ops, branch_target, after_branch = [], [], None, False
    elif op.startswith('b') or op in ('j', 'jr', 'jal'):
        t = re.search('<' + re.escape(fast_name) + r'\+0x([0-9a-f]+)>', rest)
        branch_target = starts[[n for _, n in symbols].index('decode_fast')] + int(t.group(1), 16) if t else None
        after_branch = True

counts = {}
for i in range(samples):
    budget = 1 + (total - 1) * (2 * i + 1) // (2 * samples)
    out = subprocess.run([board, '--json', '--budget', str(budget), elf], capture_output=True, text=True).stdout
    pc = json.loads(out.strip().splitlines()[-1])['pc']
    name = symbols[bisect.bisect_right(starts, pc) - 1][1]
    if name == 'decode_fast':
        name = 'window copy' if pc in copy else 'decoding (fast loop)'
    elif name in ('decode_symbols', 'decode_block', 'dtab_build', 'feed_byte', 'heap_take'):
        name = 'decoding (careful path, headers, tables)'
    elif name == 'window_flush':
        name = 'window flush with CRC'
    elif name == 'boot_entry':
        name = 'entry: zeroing, cache'
    else:
        name = 'console and the rest'
    counts[name] = counts.get(name, 0) + 1
print(json.dumps({k: round(100.0 * v / samples, 1) for k, v in sorted(counts.items(), key=lambda x: -x[1])}))
