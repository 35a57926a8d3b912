#!/usr/bin/env bash
# Boot wrapper benchmark: host throughput of gz_unpack against zlib and
# libdeflate on 3 MiB of compiled code and 3 MiB of text (gzip -9), and the
# target's instruction count from boot_entry to the kernel entry for the
# default image and for an image carrying the compiled-code set.
# The last line is one JSON object with all figures.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
cmake --build "$BUILD" --target bootwrap_host_bench bootwrap_bench_code bootwrap board testkernel >/dev/null

DATA=$BUILD/bench/bootwrap/data
BOARD=$BUILD/sim/board
ENTRY=0x80272040
SAMPLES=${BOOTWRAP_PROFILE_SAMPLES:-80}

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
print(f"code image ({cb} bytes of compiled code): {cn} instructions, {cn/cb:.2f} per output byte (target <= 25)")
PY
echo "-- target: where the code image's instructions go ($SAMPLES samples)"
NM=$(command -v llvm-nm || command -v llvm-nm-14)
OBJDUMP=$(command -v llvm-objdump || command -v llvm-objdump-14)
profile=$(python3 "$ROOT/bench/bootwrap/target_profile.py" "$BOARD" "$BUILD/bench/bootwrap/bootwrap_bench_code.elf" \
                  "$code_n" "$SAMPLES" "$NM" "$OBJDUMP")
echo "$profile"

python3 - "$host_json" "$default_n" "$default_bytes" "$code_n" "$code_bytes" "$profile" <<'PY'
import json, sys
host = json.loads(sys.argv[1])
dn, db, cn, cb = map(int, sys.argv[2:6])
result = dict(host)
result["target_instructions"] = {"default": dn, "code": cn}
result["target_instructions_per_byte"] = {"default": round(dn / db, 2), "code": round(cn / cb, 2)}
result["target_profile_code_percent"] = json.loads(sys.argv[6])
print(json.dumps(result))
PY
