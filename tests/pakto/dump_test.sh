#!/bin/bash
# The dump tool: the shipped demo capture prints as expected (regenerate
# demo.expected with TZ=UTC ./kit dump -r pakto/demo.pcap > tests/pakto/demo.expected
# after a deliberate change); count, filter and the error cases.
# usage: dump_test.sh JAVA LIBRARY JAR DEMO EXPECTED
set -u
JAVA=$1 LIBRARY=$2 JAR=$3 DEMO=$4 EXPECTED=$5
# The lines start with the time of day, in local time: one zone for all.
export TZ=UTC
dump() { "$JAVA" -Dpakto.library="$LIBRARY" -cp "$JAR" pakto.tool.Dump "$@"; }
fail() { echo "FAIL: $*"; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT

dump -r "$DEMO" > "$out" || fail "dump -r demo exited $?"
diff -u "$EXPECTED" "$out" || fail "demo output differs"

[ "$(dump -r "$DEMO" -c 3 | wc -l)" = 3 ] || fail "-c 3"
lines=$(dump -r "$DEMO" icmp and not ip6)
[ "$(echo "$lines" | wc -l)" = 8 ] || fail "filter icmp: $lines"
echo "$lines" | grep -v ICMP && fail "filter let a non-ICMP packet through"

check_error() {  # expected-pattern args...
  pattern=$1; shift
  dump "$@" > "$out" 2>&1
  status=$?
  [ "$status" = 1 ] || fail "$* exited $status, not 1"
  [ "$(wc -l < "$out")" = 1 ] || fail "$*: not one line: $(cat "$out")"
  grep -q "$pattern" "$out" || fail "$*: $(cat "$out")"
}
check_error "No such file" -r /nonexistent/x.pcap
check_error "Error occurred while compiling or setting filter" -r "$DEMO" "tcp and ("
check_error "dump: " -i nosuchif0 -c 1
# tcpdump habits: -n, -- before the filter, -w then -r of the written file.
[ "$(dump -n -r "$DEMO" -- icmp and not ip6 | wc -l)" = 8 ] || fail "-n and --"
written=$(mktemp)
dump -r "$DEMO" -w "$written" udp > "$out" || fail "-w exited $?"
[ -s "$out" ] && fail "-w printed lines"
[ "$(dump -r "$written")" = "$(dump -r "$DEMO" udp)" ] || fail "-w wrote other frames"
rm -f "$written"
dump --help | grep -q "^usage: dump" || fail "--help"

# A closed output pipe ends the tool at its first failed write, quietly, as
# tcpdump ends: fed a large capture through a pipe, it has taken a small part
# of it when head has its two lines (the feeder counts what was taken).
taken=$(mktemp)
"$(dirname "$0")/udp_capture.py" 400000 --taken "$taken" | dump -r - | head -2 > "$out"
status=("${PIPESTATUS[@]}")
read -r written total < "$taken"
rm -f "$taken"
[ "$(wc -l < "$out")" = 2 ] || fail "| head -2: $(cat "$out")"
[ "${status[1]}" = 0 ] || fail "dump | head exited ${status[1]}"
[ "$written" -lt $((total / 10)) ] || fail "dump | head -2 read $written of $total bytes: it did not stop at the closed pipe"
echo "dump | head -2 took $written of $total bytes"
# Any other failed write is a failure, named.
if [ -w /dev/full ]; then
  dump -r "$DEMO" > /dev/full 2> "$out"
  status=$?
  [ "$status" = 1 ] || fail "dump > /dev/full exited $status"
  [ "$(cat "$out")" = "dump: standard output: No space left on device" ] || fail "dump > /dev/full: $(cat "$out")"
fi
dump --version | grep -q "^dump " || fail "--version: $(dump --version)"
[ "$("$JAVA" -Dkit.prog="kit-dump" -Dpakto.library="$LIBRARY" -cp "$JAR" pakto.tool.Dump --version | cut -d' ' -f1)" = kit-dump ] \
  || fail "--version does not name kit.prog"
dump -r "$DEMO" -c > /dev/null 2>&1
[ $? = 2 ] || fail "usage error is not status 2"
echo "dump tool: all checks passed"
