#!/usr/bin/env bash
# Send and write side: frames per second through PaktoSender.sendPacket (and
# the batch sender, sendPackets and sendBatch) on lo against pcap_sendpacket
# in a C++ loop with one prebuilt frame, and records
# per second through PaktoWriter.writePacket against pcap_dump in a C++ loop
# over the same records. Each figure is the best of RUNS runs; the ratios
# compare figures of the same run. The figures go to standard error and
# standard output; the last line of standard output is one JSON object.
# Sending needs root: it runs in a network namespace of its own, so that the
# flood stays off the host's lo (without root the send figures are null).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
RUNS=${PAKTO_WRITE_BENCH_RUNS:-3}
SENDS=${PAKTO_WRITE_BENCH_SENDS:-300000}
RECORDS=${PAKTO_WRITE_BENCH_RECORDS:-300000}
BIN=$BUILD/bench/pakto_write
WORK=$(mktemp -d)
NS=
cleanup() {
  [ -n "$NS" ] && ip netns del "$NS" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
JAVA=(java -Xms256m -Xmx256m -Dpakto.library="$BUILD/pakto/libPakto.so"
  -cp "$BUILD/java/pakto.jar:$BIN/pakto_write_bench.jar")

say() { echo "$*" >&2; echo "$*"; }
best() { sort -n | tail -n 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# The frame of SendBench with N data bytes, as scapy builds it.
frame_hex() {
  /usr/bin/python3 -c "
from scapy.all import Ether, IP, UDP, Raw, raw
print(raw(Ether(dst='02:00:00:00:00:02', src='02:00:00:00:00:01') / IP(src='127.0.0.1', dst='127.0.0.2', ttl=64, id=0)
          / UDP(sport=4242, dport=9) / Raw(bytes(i & 0xFF for i in range($1)))).hex())"
}

send_json='"send_pps": null, "send_raw_pps": null, "send_ratio": null, "send_batch_ratio": null'
if [ "$(id -u)" -eq 0 ]; then
  NS="pakto-write-bench-$$"
  ip netns add "$NS"
  ip netns exec "$NS" ip link set lo up
  send_json=
  for data in 64 1472; do
    hex=$(frame_hex "$data")
    length=$(( ${#hex} / 2 ))
    raw=$(for _ in $(seq "$RUNS"); do ip netns exec "$NS" "$BIN/pakto_write_bench_raw_send" lo "$SENDS" "$hex"; done | best)
    java=$(for _ in $(seq "$RUNS"); do ip netns exec "$NS" "${JAVA[@]}" SendBench lo "$SENDS" "$data"; done | best)
    r=$(ratio "$java" "$raw")
    say "send, $length-byte UDP frame on lo: sendPacket $java frames/s, pcap_sendpacket $raw frames/s, ratio $r"
    if [ "$data" = 64 ]; then
      send_json="\"send_frame_bytes\": $length, \"send_pps\": $java, \"send_raw_pps\": $raw, \"send_ratio\": $r"
      # The batch sender against the same reference: arrays of packet
      # objects (each encoded anew), and the frames of a FrameBatch as they are.
      batch=$(for _ in $(seq "$RUNS"); do ip netns exec "$NS" "${JAVA[@]}" SendBench lo "$SENDS" "$data" packets; done | best)
      frames=$(for _ in $(seq "$RUNS"); do ip netns exec "$NS" "${JAVA[@]}" SendBench lo "$SENDS" "$data" frames; done | best)
      # For the accounting of sendPacket: one native call per prebuilt frame
      # (sendBatch of one frame), nothing to encode.
      call=$(for _ in $(seq "$RUNS"); do ip netns exec "$NS" "${JAVA[@]}" SendBench lo "$SENDS" "$data" frame; done | best)
      rb=$(ratio "$batch" "$raw")
      rf=$(ratio "$frames" "$raw")
      rc=$(ratio "$call" "$raw")
      say "send batch, $length-byte UDP frame on lo: sendPackets $batch frames/s (ratio $rb), sendBatch(FrameBatch) $frames frames/s (ratio $rf)"
      say "send, one prebuilt frame per native call (nothing encoded): $call frames/s, ratio $rc"
      send_json="$send_json, \"send_batch_pps\": $batch, \"send_batch_ratio\": $rb, \"send_frames_batch_pps\": $frames, \"send_frames_batch_ratio\": $rf, \"send_call_floor_pps\": $call, \"send_call_floor_ratio\": $rc"
    else
      send_json="$send_json, \"send_${length}_pps\": $java, \"send_${length}_raw_pps\": $raw, \"send_${length}_ratio\": $r"
    fi
  done
else
  say "send: skipped (needs root for the network namespace and lo)"
fi

# An empty Ethernet capture file gives the writer its captor.
printf '\xd4\xc3\xb2\xa1\x02\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff\x00\x00\x01\x00\x00\x00' \
  > "$WORK/empty.pcap"
# Removes a file that a run wrote into the work directory (never /dev/null).
drop() { case "$1" in "$WORK"/*) rm -f "$1" ;; esac; }
write_pair() {  # OUTFILE -> "java raw"
  local raw java
  raw=$(for _ in $(seq "$RUNS"); do "$BIN/pakto_write_bench_raw_dump" "$1" "$RECORDS"; drop "$1"; done | best)
  java=$(for _ in $(seq "$RUNS"); do "${JAVA[@]}" WriteBench "$WORK/empty.pcap" "$1" "$RECORDS"; drop "$1"; done | best)
  echo "$java $raw"
}
read -r write_file write_file_raw < <(write_pair "$WORK/out.pcap")
write_ratio=$(ratio "$write_file" "$write_file_raw")
say "write, 60-1514-byte records to a file: writePacket $write_file records/s, pcap_dump $write_file_raw records/s, ratio $write_ratio"
read -r write_null write_null_raw < <(write_pair /dev/null)
write_null_ratio=$(ratio "$write_null" "$write_null_raw")
say "write, same records to /dev/null: writePacket $write_null records/s, pcap_dump $write_null_raw records/s, ratio $write_null_ratio"

echo "{$send_json, \"write_rps\": $write_file, \"write_raw_rps\": $write_file_raw, \"write_ratio\": $write_ratio, \"write_null_rps\": $write_null, \"write_null_raw_rps\": $write_null_raw, \"write_null_ratio\": $write_null_ratio}"
