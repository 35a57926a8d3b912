#!/usr/bin/env bash
# Live capture under load: a veth pair in a network namespace of its own;
# SENDERS threads of the batch sender blast veth0 with FRAMES UDP frames of
# 64 and of 512 bytes (a fixed capture of 65536 frames over 4096 flows, sent
# over and over), and veth1 is captured until FRAMES arrived or the sender
# has finished plus 1.5 s. In the same run, against the same traffic and the
# same kernel buffer (BUFFER_KIB per captor): tcpdump -w /dev/null (the
# reference); the Java bulk path with a receiver reading addresses, ports and
# length of every frame (bulk) and with one that looks at no frame (empty);
# a heavy receiver (a hash over HASHED payload bytes per frame) on one
# thread (heavy1) and on 2 and 4 captors of a hash fan-out group; and the
# per-frame path (loopPacket). Then each reader's own speed on frames left
# in the kernel's buffer until all have arrived (where the loss comes from).
# Each figure is the median of RUNS runs. Needs root. Last line: one JSON object.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
FRAMES=${PAKTO_LIVE_FRAMES:-2000000}
RUNS=${PAKTO_LIVE_RUNS:-3}
BUFFER_KIB=${PAKTO_LIVE_BUFFER_KIB:-8192}
# Bytes of payload hash per frame in the heavy receiver: more than one
# thread can keep up with at the rate sent here, less than four can.
HASHED=${PAKTO_LIVE_HASHED:-1024}
# Sending threads: here eight batch senders drive a veth harder than fewer
# (and much harder than tcpreplay --topspeed).
SENDERS=${PAKTO_LIVE_SENDERS:-8}
DRAIN_FRAMES=${PAKTO_LIVE_DRAIN_FRAMES:-300000}
read -r -a PATHS <<<"${PAKTO_LIVE_PATHS:-tcpdump bulk empty heavy1 fanout2 fanout4 perframe}"
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: ./kit bench live needs root (a network namespace with a veth pair)"
  echo '{"live_sent_pps": null}'
  exit 0
fi
WORK=$(mktemp -d)
NS="pakto-live-bench-$$"
cleanup() {
  ip netns del "$NS" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
ip netns add "$NS"
in_ns() { ip netns exec "$NS" "$@"; }
in_ns sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
in_ns ip link add veth0 type veth peer name veth1
in_ns ip link set veth0 up
in_ns ip link set veth1 up
JAVA=(java -Xms256m -Xmx256m -Dpakto.library="$BUILD/pakto/libPakto.so" -Dlive.hashed="$HASHED"
  -cp "$BUILD/java/pakto.jar:$BUILD/bench/live/pakto_live_bench.jar" LiveBench)

# The traffic: 65536 UDP frames of SIZE bytes, flow f = frame % 4096 from
# 10.1.(f/256).(f%256):(1024+f) to 10.2.0.1:9.
make_traffic() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import struct, sys
size, path = int(sys.argv[1]), sys.argv[2]
out = [struct.pack('<IHHiIII', 0xa1b2c3d4, 2, 4, 0, 0, 65535, 1)]
payload = bytes(i & 0xFF for i in range(size - 42))
def checksum(b):
    s = sum(struct.unpack('!%dH' % (len(b) // 2), b))
    while s >> 16: s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF
for n in range(65536):
    f = n % 4096
    ip = struct.pack('!BBHHHBBH4s4s', 0x45, 0, size - 14, n & 0xFFFF, 0, 64, 17, 0,
                     bytes([10, 1, f >> 8, f & 0xFF]), bytes([10, 2, 0, 1]))
    ip = ip[:10] + struct.pack('!H', checksum(ip)) + ip[12:]
    udp = struct.pack('!HHHH', 1024 + f, 9, size - 34, 0)
    frame = b'\x02\x00\x00\x00\x00\x02\x02\x00\x00\x00\x00\x01\x08\x00' + ip + udp + payload
    out.append(struct.pack('<IIII', 0, n, len(frame), len(frame)) + frame)
open(path, 'wb').write(b''.join(out))
PY
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) printf "%.0f\n", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One run of one path: "SENT_PPS CAPTURED RECEIVED DROPPED READ_PPS"; the
# last, for the Java paths only, is how fast the reader took the frames it
# got (first to last frame).
run_one() {
  local path=$1 traffic=$2 out=$WORK/capture.txt sent
  : >"$out"
  if [ "$path" = tcpdump ]; then
    ip netns exec "$NS" tcpdump -i veth1 -n -B "$BUFFER_KIB" -w /dev/null 2>"$out" &
  else
    ip netns exec "$NS" "${JAVA[@]}" capture "$path" veth1 "$FRAMES" $((BUFFER_KIB * 1024)) >"$out" &
  fi
  local pid=$!
  for _ in $(seq 300); do grep -q "listening\|ready" "$out" && break; sleep 0.05; done
  read -r sent pps < <(in_ns "${JAVA[@]}" send veth0 "$traffic" "$FRAMES" "$SENDERS")
  if [ "$path" = tcpdump ]; then
    sleep 1.5
    kill -INT "$pid"
    wait "$pid" || true
    local captured received dropped
    captured=$(sed -n 's/^\([0-9]*\) packets\{0,1\} captured$/\1/p' "$out")
    received=$(sed -n 's/^\([0-9]*\) packets\{0,1\} received by filter$/\1/p' "$out")
    dropped=$(sed -n 's/^\([0-9]*\) packets\{0,1\} dropped by kernel$/\1/p' "$out")
    echo "$pps $captured $received $dropped -"
  else
    wait "$pid"
    local captured received dropped ifdrop seconds
    read -r captured received dropped ifdrop seconds < <(tail -n 1 "$out")
    echo "$pps $captured $received $dropped $(awk -v c="$captured" -v s="$seconds" 'BEGIN { printf "%.0f", (s > 0 ? c / s : 0) }')"
  fi
}

json=
for size in 64 512; do
  traffic=$WORK/traffic_$size.pcap
  make_traffic "$size" "$traffic"
  declare -A captured=() dropped=() received=() rates=()
  sent_all=()
  for run in $(seq "$RUNS"); do
    # The paths take turns within a run, so that a change of the machine's
    # load falls on all of them alike.
    for path in "${PATHS[@]}"; do
      read -r pps c r d rate < <(run_one "$path" "$traffic")
      echo "  $size-byte frames, run $run, $path: sent $FRAMES at $pps frames/s; captured $c, received by the socket $r, dropped by the kernel $d, read at $rate frames/s" >&2
      rates[$path]+="$rate "
      sent_all+=("$pps")
      captured[$path]+="$c "
      received[$path]+="$r "
      dropped[$path]+="$d "
    done
  done
  sent_pps=$(printf '%s\n' "${sent_all[@]}" | median)
  prefix=live_
  [ "$size" = 64 ] || prefix=live_${size}_
  json+="${json:+, }\"${prefix}sent_pps\": $sent_pps"
  echo "$size-byte frames: $FRAMES per run, sent at $sent_pps frames/s (median; a burst of $(awk -v n="$FRAMES" -v r="$sent_pps" 'BEGIN { printf "%.2f", n / r }') s), kernel buffer $BUFFER_KIB KiB per captor, medians of $RUNS runs:"
  for path in "${PATHS[@]}"; do
    c=$(tr ' ' '\n' <<<"${captured[$path]}" | grep . | median)
    r=$(tr ' ' '\n' <<<"${received[$path]}" | grep . | median)
    d=$(tr ' ' '\n' <<<"${dropped[$path]}" | grep . | median)
    rate=$(tr ' ' '\n' <<<"${rates[$path]}" | { grep '^[0-9]' || true; } | median)
    fraction=$(awk -v c="$c" -v n="$FRAMES" 'BEGIN { printf "%.4f", c / n }')
    declare "count_$path=$c"
    printf '  %-9s captured %8s (%s of sent), received by the socket %8s, dropped by the kernel %8s%s\n' \
      "$path" "$c" "$fraction" "$r" "$d" "${rate:+, read at $rate frames/s}"
    key=$path
    [ "$path" = heavy1 ] && key=heavy_single
    json+=", \"${prefix}${key}_captured\": $fraction"
  done
  for path in bulk fanout4 heavy1; do
    v="count_$path"
    [ -n "${!v:-}" ] && [ -n "${count_tcpdump:-}" ] || continue
    key=$path
    [ "$path" = heavy1 ] && key=heavy_single
    json+=", \"${prefix}${key}_vs_tcpdump\": $(awk -v a="${!v}" -v b="$count_tcpdump" 'BEGIN { printf "%.3f", a / b }')"
  done
  unset captured dropped received rates
  # Where the loss comes from: each reader's own speed, on DRAIN_FRAMES
  # frames left in a 256 MiB kernel buffer until all have arrived.
  echo "  readers on a full kernel buffer ($DRAIN_FRAMES frames, medians of $RUNS runs):"
  for path in empty bulk heavy1 perframe; do
    drained=()
    for run in $(seq "$RUNS"); do
      out=$WORK/drain.txt
      ip netns exec "$NS" "${JAVA[@]}" capture "drain-$path" veth1 "$DRAIN_FRAMES" $((256 << 20)) >"$out" &
      pid=$!
      for _ in $(seq 300); do grep -q ready "$out" && break; sleep 0.05; done
      in_ns "${JAVA[@]}" send veth0 "$traffic" "$DRAIN_FRAMES" "$SENDERS" >/dev/null
      wait "$pid"
      read -r c _ d _ seconds < <(tail -n 1 "$out")
      drained+=("$(awk -v c="$c" -v s="$seconds" 'BEGIN { printf "%.0f", (s > 0 ? c / s : 0) }')")
      echo "  $size-byte frames, drain run $run, $path: read $c (kernel drops $d) in $seconds s" >&2
    done
    rate=$(printf '%s\n' "${drained[@]}" | median)
    printf '    %-9s reads %9s frames/s\n' "$path" "$rate"
    key=$path
    [ "$path" = heavy1 ] && key=heavy_single
    json+=", \"${prefix}drain_${key}_pps\": $rate"
  done
done
echo "senders: $SENDERS threads; heavy receiver: a hash over $HASHED payload bytes per frame"
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end (shared with other work: figures vary from run to run)"
echo "{$json}"
