#!/usr/bin/env bash
# Every file argument of every host tool, given an odd path: a directory, a
# FIFO that nobody writes, a file that is not there, a file that cannot be
# read, a directory or a full device as output. Each must end with one line
# naming the path and the reason, exit status 1, no uncaught exception, and
# no file left behind. usage: odd_paths.sh WORK TOOL=PATH...
set -uo pipefail
WORK=$1
shift
declare -A TOOL
for a in "$@"; do TOOL[${a%%=*}]=${a#*=}; done
rm -rf "$WORK" && mkdir -p "$WORK"
cd "$WORK" || exit 1
failures=0

mkdir dir.gz dir.jpg dir.elf
ln -s gone.gz dangling.gz
mkfifo fifo.gz fifo.jpg
printf 'x' >unreadable.gz && chmod 000 unreadable.gz
seq 1 1000 | gzip -n >good.gz
cp "${TOOL[testcard]}" good.jpg
cp "${TOOL[hello]}" good.elf

# tool | arguments, with ODD where the odd path goes | the odd path | the reason
CASES=(
  "gunzip|ODD|dir.gz|Is a directory"
  "gunzip|ODD|fifo.gz|not a regular file (-f reads it)"
  "gunzip|ODD|missing.gz|No such file or directory"
  "gunzip|ODD|unreadable.gz|Permission denied"
  "gunzip|-f good.gz ODD|dir.jpg|Is a directory"
  "gunzip|-f good.gz ODD|/dev/full|No space left on device"
  "gunzip|good.gz ODD|no/such/dir/out|No such file or directory"
  "jpeg|ODD out.png|dir.jpg|Is a directory"
  "jpeg|ODD out.png|fifo.jpg|not a regular file"
  "jpeg|ODD out.png|missing.jpg|No such file or directory"
  "jpeg|ODD out.png|unreadable.gz|Permission denied"
  "jpeg|good.jpg ODD|dir.gz|Is a directory"
  "jpeg|good.jpg ODD|/dev/full|No space left on device"
  "jpeg|good.jpg ODD|no/such/dir/out.png|No such file or directory"
  "image|--kernel ODD -o out.elf|dir.gz|Is a directory"
  "image|--kernel ODD -o out.elf|fifo.gz|not a regular file"
  "image|--kernel ODD -o out.elf|missing.gz|No such file or directory"
  "image|--kernel ODD -o out.elf|dangling.gz|No such file or directory"
  "image|--kernel ODD -o out.elf|unreadable.gz|Permission denied"
  "image|--kernel good.gz --entry 0x80100000 --initrd ODD -o out.elf|dir.gz|Is a directory"
  "image|--kernel good.gz --entry 0x80100000 --initrd ODD -o out.elf|fifo.gz|not a regular file"
  "image|--kernel good.gz --entry 0x80100000 --template ODD -o out.elf|dir.gz|Is a directory"
  "image|--kernel good.gz --entry 0x80100000 -o ODD|dir.elf|Is a directory"
  "image|--kernel good.gz --entry 0x80100000 -o ODD|no/such/dir/out.elf|No such file or directory"
  "image|--splash ODD -o out.elf|dir.jpg|Is a directory"
  "image|--splash ODD -o out.elf|fifo.jpg|not a regular file"
  "image|--splash good.jpg --template ODD -o out.elf|fifo.jpg|not a regular file"
  "image|-l ODD|dir.elf|Is a directory"
  "image|-l ODD|fifo.gz|not a regular file"
  "image|-l ODD|unreadable.gz|Permission denied"
  "board|ODD|dir.gz|Is a directory"
  "board|ODD|fifo.gz|not a regular file"
  "board|ODD|missing.gz|No such file or directory"
  "board|ODD|unreadable.gz|Permission denied"
  "board|--bin ODD@0x80010000|fifo.gz|not a regular file"
  "board|--png ODD good.elf|dir.jpg|Is a directory"
  "board|--png ODD good.elf|no/such/dir/out.png|No such file or directory"
  "board|--dump 0x80010000:4:ODD good.elf|/dev/full|No space left on device"
  "board|ODD|dangling.gz|No such file or directory"
  "board|--bin ODD@0x80010000|dir.gz|Is a directory"
)
for row in "${CASES[@]}"; do
  IFS='|' read -r tool args odd reason <<<"$row"
  if [ "$odd" = unreadable.gz ] && [ "$(id -u)" -eq 0 ]; then
    echo "skipped as root (every file is readable): $tool $args with $odd"
    continue
  fi
  prog=$(basename "${TOOL[$tool]}")
  # shellcheck disable=SC2086
  set -- ${args/ODD/$odd}
  err=$(timeout 20 "${TOOL[$tool]}" "$@" 2>&1 >/dev/null)
  rc=$?
  want="$prog: $odd: $reason"
  if [ "$rc" -ne 1 ] || [ "$err" != "$want" ]; then
    echo "FAIL: $tool $*: exit $rc, '$err'; expected 1, '$want'"
    failures=$((failures + 1))
  fi
done
[ -p fifo.gz ] && [ -d dir.jpg ] && [ -d dir.elf ] && [ -c /dev/full ] || { echo "FAIL: an odd path was replaced"; failures=$((failures + 1)); }
left=$(find . -name '.*.new*' -o -name 'out.png' -o -name 'out.elf' -o -name 'out.bin' -o -name 'good' | head -3)
[ -z "$left" ] || { echo "FAIL: left behind: $left"; failures=$((failures + 1)); }
[ "$failures" -eq 0 ] || exit 1
echo "all odd paths refused"
