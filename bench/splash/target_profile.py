#!/usr/bin/env python3
"""Where the splash program's instructions go, by decoding stage: runs the
board simulator with a spread of instruction budgets and bins the PCs where
it stopped by the function they lie in.

  target_profile.py BOARD ELF TOTAL_INSTRUCTIONS SAMPLES NM [JOBS]
Prints one JSON object: instructions per pixel (of 720x576) per stage."""
import bisect
import concurrent.futures
import json
import subprocess
import sys

board, elf, total, samples, nm = sys.argv[1:6]
total, samples = int(total), int(samples)
jobs = int(sys.argv[6]) if len(sys.argv) > 6 else 1
PIXELS = 720 * 576

STAGES = {
    'entropy decoding': ('decode_next_row', 'fetch_two', 'get_window_octet', 'get_octet', 'process_restart',
                         'get_restart_char', 'prime_entropy_window'),
    'inverse DCT': ('idct_blocks', 'transform_row', 'idct'),
    'colour conversion and painting': ('convert_line', 'decode_pixels', 'copy_words', 'decode', '_start'),
}


def plain_name(demangled):
    """idct_block for 'jpeg::(anonymous namespace)::idct_block(short const*, ...)'."""
    for prefix in ('(anonymous namespace)::', 'jpeg::'):
        demangled = demangled.replace(prefix, '')
    return demangled.split('(')[0].split()[-1]


symbols = []
for line in subprocess.run([nm, '-n', '--demangle', elf], capture_output=True, text=True, check=True).stdout.splitlines():
    parts = line.split(None, 2)
    if len(parts) == 3 and parts[1] in 'tTW' and not parts[2].startswith('$'):
        symbols.append((int(parts[0], 16), plain_name(parts[2])))
starts = [a for a, _ in symbols]
stage_of = {f: stage for stage, functions in STAGES.items() for f in functions}


def sample(i):
    budget = 1 + (total - 1) * (2 * i + 1) // (2 * samples)
    out = subprocess.run([board, '--json', '--line-length', '2880', '--budget', str(budget), elf],
                         capture_output=True, text=True).stdout
    pc = json.loads(out.strip().splitlines()[-1])['pc']
    return stage_of.get(symbols[bisect.bisect_right(starts, pc) - 1][1], 'headers, tables and the rest')


counts = {}
with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
    for stage in pool.map(sample, range(samples)):
        counts[stage] = counts.get(stage, 0) + 1
print(json.dumps({k: round(total * v / samples / PIXELS, 1) for k, v in sorted(counts.items(), key=lambda x: -x[1])}))
