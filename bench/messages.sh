#!/usr/bin/env bash
# Application messages: frames per second that the conversation engine
# takes with its HTTP, DNS and TLS analysers on (every message read into its
# Java object) against the engine alone (FlowsBench speed, the flows_pps of
# bench/flows.sh) on the same capture of many concurrent HTTP keep-alive
# connections with bodies (plain, chunked, gzip) and DNS over UDP; and the
# peak resident memory of a JVM with a small fixed heap making one pass with
# the analysers, against the same JVM making one pass with the engine alone.
# Last line: one JSON object.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
FRAMES=${MESSAGES_BENCH_FRAMES:-1000000}
RUNS=${MESSAGES_BENCH_RUNS:-3}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
JAVA=(java -Xms512m -Xmx512m -Dpakto.library="$BUILD/pakto/libPakto.so")
CP=$BUILD/java/pakto.jar:$BUILD/bench/flows/flows_bench.jar

"$BUILD/bench/flows/flows_bench_make" messages "$FRAMES" "$WORK/messages.pcap"
cat "$WORK/messages.pcap" > /dev/null  # into the page cache

read -r flows _ _ < <("${JAVA[@]}" -cp "$CP" FlowsBench speed "$WORK/messages.pcap" "$RUNS")
read -r messages count _ < <("${JAVA[@]}" -cp "$CP" FlowsBench messages "$WORK/messages.pcap" "$RUNS")
ratio=$(awk -v m="$messages" -v f="$flows" 'BEGIN { printf "%.3f", m / f }')

# Memory: a small fixed heap, touched at start, so that resident memory
# moves with the native tables (and the messages not yet delivered) only.
MEM=(java -Xms64m -Xmx64m -XX:+AlwaysPreTouch -Dpakto.library="$BUILD/pakto/libPakto.so" -cp "$CP" FlowsBench)
read -r flows_rss _ _ < <("${MEM[@]}" memory "$WORK/messages.pcap" 262144 $((64 << 20)))
read -r _ _ rss < <("${MEM[@]}" messages "$WORK/messages.pcap" 0)

echo "frames per pass:                 $FRAMES"
echo "conversation engine alone:       $flows frames/s"
echo "with the message analysers:      $messages frames/s, ratio $ratio; $count messages per pass"
echo "peak RSS, one pass (64 MiB heap): $rss MiB with the analysers, $flows_rss MiB without"
echo "{\"frames\": $FRAMES, \"flows_pps\": $flows, \"messages_pps\": $messages, \"messages_ratio\": $ratio, \"messages_per_pass\": $count, \"messages_peak_rss_mb\": $rss, \"flows_peak_rss_mb_messages_capture\": $flows_rss}"
