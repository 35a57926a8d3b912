#!/bin/bash
# The dump tool's -w with -C, -G and -W: the files it writes and their names
# equal tcpdump's for the same options (where tcpdump is installed), tshark
# reads back every frame of the input from them, and failures name their cause.
# usage: dump_write_test.sh JAVA LIBRARY JAR
set -u
JAVA=$1 LIBRARY=$2 JAR=$3
dump() { "$JAVA" -Xcheck:jni -Dpakto.library="$LIBRARY" -cp "$JAR" pakto.tool.Dump "$@"; }
fail() { echo "FAIL: $*"; exit 1; }
command -v tshark > /dev/null || { echo "SKIP: tshark is not installed"; exit 77; }
HERE=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

capture() { "$HERE/udp_capture.py" "$@"; }
# The frames of capture files as tshark reads them: time and length, one a line.
frames_of() { for f in "$@"; do tshark -r "$f" -T fields -e frame.time_epoch -e frame.len 2>/dev/null || fail "tshark cannot read $f"; done; }

capture 50000 > in.pcap
frames_of in.pcap > in.txt
[ "$(wc -l < in.txt)" = 50000 ] || fail "the input capture holds $(wc -l < in.txt) frames"

# -C 1: a new file once one is past 1,000,000 bytes, numbered from 1;
# -W 3 with it: three files, numbered 0 to 2, reused in turn.
for options in "-C 1" "-C 1 -W 3"; do
  mkdir -p dump tcpdump
  # shellcheck disable=SC2086
  dump -r in.pcap -w dump/out.pcap $options > out.txt 2>&1 || fail "dump -w $options: $(cat out.txt)"
  [ -s out.txt ] && fail "dump -w $options printed: $(cat out.txt)"
  files=$(cd dump && ls)
  if [ "$options" = "-C 1" ]; then
    [ "$files" = "$(printf 'out.pcap\nout.pcap1\nout.pcap2\nout.pcap3')" ] || fail "-C 1 wrote: $files"
    frames_of dump/out.pcap dump/out.pcap1 dump/out.pcap2 dump/out.pcap3 | cmp -s - in.txt \
      || fail "-C 1: the files do not hold the input's frames in order"
  else
    [ "$files" = "$(printf 'out.pcap0\nout.pcap1\nout.pcap2')" ] || fail "-C 1 -W 3 wrote: $files"
    # The fourth file reused the first: the last 1,613 frames, then files 1 and 2.
    frames_of dump/out.pcap1 dump/out.pcap2 dump/out.pcap0 | cmp -s - <(tail -n +16130 in.txt) \
      || fail "-C 1 -W 3: the files do not hold the input's last frames"
  fi
  if command -v tcpdump > /dev/null; then
    # shellcheck disable=SC2086
    tcpdump -Z root -r in.pcap -w tcpdump/out.pcap $options 2>/dev/null || fail "tcpdump -w $options failed"
    [ "$(cd tcpdump && ls)" = "$files" ] || fail "$options: tcpdump wrote $(cd tcpdump && ls | tr '\n' ' '), dump $files"
    for f in $files; do cmp -s "dump/$f" "tcpdump/$f" || fail "$options: dump's $f differs from tcpdump's"; done
  fi
  rm -rf dump tcpdump
done

# -G 2: frames that arrive 3 seconds apart land in two files, named by
# strftime; -W 1 with it ends the capture once the first file is full. The
# interval is counted in whole seconds of the clock, as tcpdump counts it,
# so a file may turn over a second early: two seconds, not one, keep the
# first burst in one file on a slow machine.
capture 4096 2048 3 | dump -r - -w 'g-%s.pcap' -G 2 > out.txt 2>&1 || fail "dump -G 2: $(cat out.txt)"
set -- g-*.pcap
[ $# = 2 ] || fail "-G 2 wrote $# files: $*"
[ "$(frames_of "$@" | wc -l)" = 4096 ] || fail "-G 2: the files hold $(frames_of "$@" | wc -l) of 4096 frames"
[ "$(frames_of "$1" | wc -l)" = 2048 ] || fail "-G 2: the first file holds $(frames_of "$1" | wc -l) frames, not the first burst"
rm -f g-*.pcap
capture 4096 2048 3 | dump -r - -w 'w-%s.pcap' -G 2 -W 1 > out.txt 2>&1 || fail "dump -G 2 -W 1: $(cat out.txt)"
set -- w-*.pcap
[ $# = 1 ] && [ "$(frames_of "$1" | wc -l)" = 2048 ] || fail "-G 2 -W 1 wrote $*: not one file of the first burst"

# -w - writes to standard output; a full disk is named as such.
dump -r in.pcap -c 10 -w - | frames_of - | cmp -s - <(head -10 in.txt) || fail "-w - did not write the frames to standard output"
if [ -w /dev/full ]; then
  dump -r in.pcap -w /dev/full > out.txt 2>&1
  status=$?
  [ "$status" = 1 ] || fail "-w /dev/full exited $status"
  [ "$(wc -l < out.txt)" = 1 ] && grep -q "No space left on device" out.txt || fail "-w /dev/full: $(cat out.txt)"
fi

# Usage mistakes.
for options in "-C 1" "-w x.pcap -W 2" "-w x.pcap -C 0" "-w x.pcap -G x"; do
  # shellcheck disable=SC2086
  dump -r in.pcap $options > out.txt 2>&1
  status=$?
  [ "$status" = 2 ] || fail "dump $options exited $status, not 2: $(cat out.txt)"
done
[ -e x.pcap ] && fail "a usage mistake left x.pcap behind"
echo "dump -w, -C, -G, -W: all checks passed"
