#!/usr/bin/env bash
# Conversations: frames per second that the conversation engine (TCP
# reassembly, flow table, defragmentation) takes through the bulk path
# against the bulk path alone (BulkBench, the bulk_pps of bench/pakto.sh)
# on the same 1,000,000-frame capture of many concurrent TCP connections
# with data; the stream bytes it delivers per second; and the peak resident
# memory of a JVM running it over 1,000,000 SYNs and 1,000,000 fragments
# with its bounds set, against the same JVM over a capture of one frame.
# Last line: one JSON object.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
FRAMES=${FLOWS_BENCH_FRAMES:-1000000}
RUNS=${FLOWS_BENCH_RUNS:-3}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
MAKE=$BUILD/bench/flows/flows_bench_make
JAVA=(java -Xms512m -Xmx512m -Dpakto.library="$BUILD/pakto/libPakto.so")
CP=$BUILD/java/pakto.jar:$BUILD/bench/flows/flows_bench.jar:$BUILD/bench/pakto/pakto_bench.jar

"$MAKE" connections "$FRAMES" "$WORK/connections.pcap"
"$MAKE" syns "$FRAMES" "$WORK/syns.pcap"
"$MAKE" fragments "$FRAMES" "$WORK/fragments.pcap"
"$MAKE" syns 1 "$WORK/one.pcap"
cat "$WORK"/*.pcap > /dev/null  # into the page cache

read -r bulk _ < <("${JAVA[@]}" -cp "$CP" BulkBench "$WORK/connections.pcap" "$RUNS")
read -r flows follow ended < <("${JAVA[@]}" -cp "$CP" FlowsBench speed "$WORK/connections.pcap" "$RUNS")
ratio=$(awk -v f="$flows" -v b="$bulk" 'BEGIN { printf "%.3f", f / b }')

# Memory: a small fixed heap, touched at start, so that resident memory
# moves with the native tables only.
MAX_FLOWS=65536
FRAGMENT_MEMORY=$((32 << 20))
MEM=(java -Xms64m -Xmx64m -XX:+AlwaysPreTouch -Dpakto.library="$BUILD/pakto/libPakto.so" -cp "$CP" FlowsBench memory)
read -r base _ _ < <("${MEM[@]}" "$WORK/one.pcap" "$MAX_FLOWS" "$FRAGMENT_MEMORY")
read -r syn syn_evicted _ < <("${MEM[@]}" "$WORK/syns.pcap" "$MAX_FLOWS" "$FRAGMENT_MEMORY")
read -r frag frag_evicted frag_dropped < <("${MEM[@]}" "$WORK/fragments.pcap" "$MAX_FLOWS" "$FRAGMENT_MEMORY")
# The bounds in MiB: about 300 bytes per flow, the fragment memory itself.
flow_bound=$(awk -v n="$MAX_FLOWS" 'BEGIN { printf "%.1f", n * 300 / 1048576 }')
frag_bound=$(awk -v n="$FRAGMENT_MEMORY" 'BEGIN { printf "%.1f", n / 1048576 }')

echo "frames per pass:                 $FRAMES"
echo "bulk path alone (BulkBench):     $bulk frames/s"
echo "conversation engine:             $flows frames/s, ratio $ratio; $follow stream bytes/s; $ended flows"
echo "peak RSS, one frame:             $base MiB (the JVM with its 64 MiB heap)"
echo "peak RSS, $FRAMES SYNs:        $syn MiB (max flows $MAX_FLOWS, about $flow_bound MiB; $syn_evicted evicted)"
echo "peak RSS, $FRAMES fragments:   $frag MiB (fragment memory $frag_bound MiB; $frag_evicted evicted, $frag_dropped dropped)"
echo "{\"frames\": $FRAMES, \"bulk_pps\": $bulk, \"flows_pps\": $flows, \"flows_ratio\": $ratio, \"follow_bytes_per_s\": $follow, \"flows_peak_rss_mb_syn_flood\": $syn, \"flows_peak_rss_mb_fragment_flood\": $frag, \"flows_rss_baseline_mb\": $base, \"flows_bound_mb_syn_flood\": $flow_bound, \"flows_bound_mb_fragment_flood\": $frag_bound}"
