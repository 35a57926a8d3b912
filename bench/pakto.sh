#!/usr/bin/env bash
# Packet delivery: frames per second that loopPacket hands to a Java
# receiver as complete packet objects, against libpcap's own pcap_loop with
# an empty callback on the same 1,000,000-frame file (held in the page cache).
# Last line: one JSON object.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
FRAMES=${PAKTO_BENCH_FRAMES:-1000000}
RUNS=${PAKTO_BENCH_RUNS:-5}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

MIX="$WORK/mix.pcap"
"$BUILD/bench/pakto/pakto_bench_make_mix" "$FRAMES" "$MIX"
cat "$MIX" > /dev/null  # into the page cache

raw=$("$BUILD/bench/pakto/pakto_bench_raw_loop" "$MIX" "$RUNS")
read -r delivered frames heap_first heap_last < <(java -Xms512m -Xmx512m \
  -Dpakto.library="$BUILD/pakto/libPakto.so" \
  -cp "$BUILD/java/pakto.jar:$BUILD/bench/pakto/pakto_bench.jar" DeliveryBench "$MIX" "$RUNS")
# The same with the JVM told to skip the operating-system yield behind
# Thread.yield() (the library still calls it after every packet): shows what
# the sched_yield system call costs per frame.
read -r delivered_no_os_yield _ _ _ < <(java -Xms512m -Xmx512m -XX:+DontYieldALot \
  -Dpakto.library="$BUILD/pakto/libPakto.so" \
  -cp "$BUILD/java/pakto.jar:$BUILD/bench/pakto/pakto_bench.jar" DeliveryBench "$MIX" "$RUNS")
ratio=$(awk -v d="$delivered" -v r="$raw" 'BEGIN { printf "%.3f", d / r }')
# The bulk path: loopBatch with a receiver reading addresses, ports and
# length of every frame through the view; the bytes it allocates in a pass.
read -r bulk bulk_heap < <(java -Xms512m -Xmx512m \
  -Dpakto.library="$BUILD/pakto/libPakto.so" \
  -cp "$BUILD/java/pakto.jar:$BUILD/bench/pakto/pakto_bench.jar" BulkBench "$MIX" "$RUNS")
bulk_ratio=$(awk -v d="$bulk" -v r="$raw" 'BEGIN { printf "%.3f", d / r }')

echo "frames per pass:        $frames"
echo "raw pcap_loop:          $raw frames/s"
echo "delivered to Java:      $delivered packets/s"
echo "ratio delivered/raw:    $ratio"
echo "bulk path (loopBatch):  $bulk frames/s, ratio bulk/raw $bulk_ratio, $bulk_heap bytes allocated in a pass"
echo "delivered, JVM skipping the OS yield (-XX:+DontYieldALot): $delivered_no_os_yield packets/s"
echo "heap after pass 1 / $RUNS:  $heap_first / $heap_last bytes"
awk -v d="$delivered" -v n="$delivered_no_os_yield" -v r="$raw" 'BEGIN {
  printf "per frame:              %.0f ns delivered, %.0f ns with -XX:+DontYieldALot, %.0f ns raw pcap_loop\n", 1e9 / d, 1e9 / n, 1e9 / r }'
# What each JNI step of the per-frame path costs in this JVM, one step in a
# tight loop (for the accounting of where a frame's time goes).
echo "JNI steps in this JVM (ns each, tight loop):"
java -Dpakto.jni_costs="$BUILD/bench/pakto/libpakto_bench_jni_costs.so" \
  -cp "$BUILD/java/pakto.jar:$BUILD/bench/pakto/pakto_bench_jni_costs.jar" JniCosts
json="\"frames\": $frames, \"delivered_pps\": $delivered, \"raw_pps\": $raw, \"ratio\": $ratio, \"heap_first_pass\": $heap_first, \"heap_last_pass\": $heap_last, \"delivered_pps_dont_yield_a_lot\": $delivered_no_os_yield, \"bulk_pps\": $bulk, \"bulk_ratio\": $bulk_ratio, \"bulk_heap_growth\": $bulk_heap"

# The send and write side adds its own figures: bench/pakto_write.sh, when
# present, ends with one JSON object whose fields are merged into this one.
if [ -x "$ROOT/bench/pakto_write.sh" ]; then
  extra=$(BUILD="$BUILD" "$ROOT/bench/pakto_write.sh" | tail -n 1)
  extra=${extra#\{}
  extra=${extra%\}}
  [ -n "$extra" ] && json="$json, $extra"
fi
echo "{$json}"
