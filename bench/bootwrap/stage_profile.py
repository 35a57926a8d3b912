#!/usr/bin/env python3
"""Where the target's instructions go, exactly: runs bootwrap_pc_counts on
a wrapper image and files every executed instruction under a stage by the
innermost function (inlined ones included) that its debug line belongs to.

  stage_profile.py PC_COUNTS ELF STOP_ADDRESS OUTPUT_BYTES SYMBOLIZER
Prints one JSON object: {"instructions": N, "per_byte": {stage: figure},
"percent": {category: share}}; the categories are those of the bench's
sampled profile before it, for comparison across versions."""
import json
import subprocess
import sys

pc_counts, elf, stop, out_bytes, symbolizer = sys.argv[1:6]
out_bytes = int(out_bytes)

# Innermost function -> stage. Functions not listed pass the question to
# the function they were inlined into.
STAGES = {
    'bit reading': ('refill', 'need', 'fill_bits', 'drop_bits', 'next_bits', 'read_bits', 'drop_code',
                    'take_extra', 'peek', 'careful_extra', 'feed_next', 'feed_refill', 'feed_byte'),
    'Huffman decoding': ('head', 'op_of', 'value_of', 'is_link', 'decode_fast', 'careful_lookup', 'careful_symbol',
                         'decode_symbols'),
    'copying': ('copy_words', 'copy_near', 'copy_wrapping', 'mem_copy_up', 'mem_copy_bytes', 'stored_block'),
    'CRC': ('window_flush', 'fold_window', 'fold_word'),
    'tables and block headers': ('dtab_build', 'open_table', 'dtab_release', 'dynamic_block', 'fixed_block',
                                 'decode_block', 'read_code_lengths', 'heap_take', 'heap_reset'),
}
STAGE_OF = {f: s for s, fs in STAGES.items() for f in fs}

lines = subprocess.run([pc_counts, elf, stop], capture_output=True, text=True, check=True).stdout.split('\n')
counts = {}
total = 0
for line in lines:
    parts = line.split()
    if len(parts) != 2:
        continue
    if parts[0] == 'total':
        total = int(parts[1])
    else:
        counts[int(parts[0], 16)] = int(parts[1])

query = ''.join('0x%x\n' % a for a in counts)
out = subprocess.run([symbolizer, '--obj=' + elf, '--inlining', '--functions=short', '--output-style=JSON'],
                     input=query, capture_output=True, text=True, check=True).stdout
stage_counts = {}
for line in out.splitlines():
    if not line.strip():
        continue
    entry = json.loads(line)
    address = int(entry['Address'], 16)
    # Template arguments stripped: decode_fast<entry_view> is decode_fast.
    frames = [f['FunctionName'].split('<')[0] for f in entry.get('Symbol', [])]
    stage = next((STAGE_OF[f] for f in frames if f in STAGE_OF), 'the rest: console, entry, headers, CRC table')
    stage_counts[stage] = stage_counts.get(stage, 0) + counts[address]

order = list(STAGES) + ['the rest: console, entry, headers, CRC table']
per_byte = {s: round(stage_counts.get(s, 0) / out_bytes, 2) for s in order}
# The older sampled profile's categories.
old = {
    'decoding': stage_counts.get('bit reading', 0) + stage_counts.get('Huffman decoding', 0),
    'window copy': stage_counts.get('copying', 0),
    'window flush with CRC': stage_counts.get('CRC', 0),
    'tables and block headers': stage_counts.get('tables and block headers', 0),
    'console and the rest': stage_counts.get(order[-1], 0),
}
percent = {k: round(100.0 * v / total, 1) for k, v in old.items()}
print(json.dumps({'instructions': total, 'per_byte': per_byte, 'percent': percent}))
