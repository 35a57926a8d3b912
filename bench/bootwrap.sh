#!/usr/bin/env bash
# Boot wrapper benchmark: host throughput of gz_unpack against zlib and
# libdeflate on 3 MiB of compiled code and 3 MiB of text (gzip -9), and the
# target's instruction count from boot_entry to the kernel entry for the
# default image and for an image carrying the compiled-code set, with the
# exact count per stage of the decoder and the time it implies at 400 MHz
# (one instruction per cycle). The last line is one JSON object with all
# figures.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
cmake --build "$BUILD" --target bootwrap_host_bench bootwrap_bench_code bootwrap board testkernel \
      bootwrap_pc_counts >/dev/null

DATA=$BUILD/bench/bootwrap/data
BOARD=$BUILD/sim/board
ENTRY=0x80272040
CORE_HZ=400000000

echo "-- host: gz_unpack vs zlib inflate vs libdeflate (MB/s of output, best of 5)"
host_out=$("$BUILD/bench/bootwrap/bootwrap_host_bench" code "$DATA/code.gz" "$DATA/code.bin" \
                                                   text "$DATA/text.gz" "$DATA/text.bin")
echo "$host_out" | head -n -1
host_json=$(echo "$host_out" | tail -1)

count() {  # instructions from boot_entry to the kernel entry
  "$BOARD" --json --stop-at $ENTRY "$1" | tail -1 | python3 -c '
import json, sys
d = json.load(sys.stdin)
if d["stop"] != "stop-at": sys.exit("bootwrap bench: the kernel entry was not reached: %s" % d)
print(d["instructions"])'
}
default_bytes=$(stat -c %s "$BUILD/bootwrap/testkernel.bin")
code_bytes=$(stat -c %s "$DATA/code.bin")
default_n=$(count "$BUILD/bootwrap/bootwrap.elf")
code_n=$(count "$BUILD/bench/bootwrap/bootwrap_bench_code.elf")
echo "-- target: instructions from boot_entry to the kernel entry"
python3 - "$default_n" "$default_bytes" "$code_n" "$code_bytes" <<'PY'
import sys
dn, db, cn, cb = map(int, sys.argv[1:])
print(f"default image (test kernel, {db} bytes): {dn} instructions, {dn/db:.2f} per output byte")
print(f"code image ({cb} bytes of compiled code): {cn} instructions, {cn/cb:.2f} per output byte (target <= 18)")
PY
echo "-- target: instructions per output byte by stage (exact counts)"
SYMBOLIZER=$(command -v llvm-symbolizer || command -v llvm-symbolizer-14)
stages() {  # IMAGE OUTPUT_BYTES
  python3 "$ROOT/bench/bootwrap/stage_profile.py" "$BUILD/bench/bootwrap/bootwrap_pc_counts" "$1" $ENTRY "$2" \
          "$SYMBOLIZER"
}
default_stages=$(stages "$BUILD/bootwrap/bootwrap.elf" "$default_bytes")
code_stages=$(stages "$BUILD/bench/bootwrap/bootwrap_bench_code.elf" "$code_bytes")
python3 - "$default_stages" "$code_stages" "$default_n" "$code_n" <<'PY'
import json, sys
for name, text, n in (("default", sys.argv[1], sys.argv[3]), ("code", sys.argv[2], sys.argv[4])):
    d = json.loads(text)
    if d["instructions"] != int(n):
        sys.exit(f"bootwrap bench: the stage count of the {name} image ({d['instructions']}) is not the board's ({n})")
    print(f"{name:7}", "  ".join(f"{k} {v}" for k, v in d["per_byte"].items()))
PY

python3 - "$host_json" "$default_n" "$default_bytes" "$code_n" "$code_bytes" "$default_stages" "$code_stages" \
          "$CORE_HZ" <<'PY'
import json, sys
host = json.loads(sys.argv[1])
dn, db, cn, cb = map(int, sys.argv[2:6])
default_stages, code_stages = json.loads(sys.argv[6]), json.loads(sys.argv[7])
hz = int(sys.argv[8])
result = dict(host)
result["target_instructions"] = {"default": dn, "code": cn}
result["target_instructions_per_byte"] = {"default": round(dn / db, 2), "code": round(cn / cb, 2)}
result["target_profile_code_percent"] = code_stages["percent"]
result["target_stage_instructions_per_byte"] = {"default": default_stages["per_byte"], "code": code_stages["per_byte"]}
result["target_ms_at_400mhz"] = {"default": round(1000.0 * dn / hz, 1), "code": round(1000.0 * cn / hz, 1)}
print(json.dumps(result))
PY
