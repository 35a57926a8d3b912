#!/usr/bin/env bash
# The board under Debian's gdb-multiarch in batch mode, as an engineer uses
# it: a breakpoint in the boot wrapper, registers, memory, a step, on to the
# kernel's entry; an interrupt (gdb's Ctrl-C) of a runaway loop and a kill;
# a register changed before a fault; a detach. Every process has a timeout.
# usage: gdb_session.sh BOARD WORK WRAPPER_ELF PROGRAM_DIR
set -uo pipefail
BOARD=$1 WORK=$2 WRAPPER=$3 P=$4
if ! command -v gdb-multiarch >/dev/null; then
  echo "SKIP: gdb-multiarch is not installed (./kit deps --test installs it)"
  exit 77
fi
rm -rf "$WORK" && mkdir -p "$WORK"
cd "$WORK" || exit 1
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# start_board NAME ARGS...: the board in the background on a free port;
# sets PORT and BOARD_PID.
start_board() {
  local name=$1
  shift
  timeout 60 "$BOARD" --gdb 0 --timeout 50 "$@" >"$name.out" 2>"$name.err" &
  BOARD_PID=$!
  PORT=
  for _ in $(seq 200); do
    PORT=$(sed -n 's/^board: waiting for gdb on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$name.err")
    [ -n "$PORT" ] && return 0
    sleep 0.05
  done
  fail "$name: no port named: $(cat "$name.err")"
  return 1
}

# gdb_args ELF COMMAND...: gdb-multiarch's arguments for a session with
# the board on PORT, in GDB_ARGS.
gdb_args() {
  GDB_ARGS=(-nx -batch -ex "set pagination off" -ex "file $1" -ex "target remote 127.0.0.1:$PORT")
  shift
  for c in "$@"; do GDB_ARGS+=(-ex "$c"); done
}

# run_gdb NAME ELF COMMAND...: such a session, its output in NAME.gdb.
run_gdb() {
  local name=$1
  shift
  gdb_args "$@"
  timeout 60 gdb-multiarch "${GDB_ARGS[@]}" >"$name.gdb" 2>&1
}

# expect FILE PATTERN: an extended regular expression found in FILE.
expect() {
  grep -Eq -- "$2" "$1" || fail "'$2' not in $1:
$(cat "$1")"
}

# finish NAME RC: the board ended with exit status RC.
finish() {
  wait "$BOARD_PID"
  local rc=$?
  [ "$rc" -eq "$2" ] || fail "$1: board exit $rc, expected $2:
$(cat "$1.out" "$1.err")"
}

summary() { grep '^board: \(stop\|fault\)' "$@"; }

# 1. The wrapper: break in gz_unpack, look around, step, on to the kernel.
"$BOARD" --stop-at 0x80272040 "$WRAPPER" >plain.out
start_board wrapper --stop-at 0x80272040 "$WRAPPER"
listening=$(ss -Hltn "sport = :$PORT" | awk '{print $4}')
[ "$listening" = "127.0.0.1:$PORT" ] || fail "listening on '$listening', not 127.0.0.1:$PORT only"
run_gdb wrapper "$WRAPPER" "show architecture" "break gz_unpack" "continue" "p/x \$a0" "p/x \$pc" \
  "x/2xb 0x8200f000" "info registers sp epc" "stepi" "p/x \$pc" \
  "set {int}0x80f00000 = 0x5a5a1234" "x/xw 0x80f00000" "continue" "p/x \$pc"
finish wrapper 0
g=wrapper.gdb
expect $g 'currently "mips:isa32"'
expect $g '^Breakpoint 1(\.[0-9]+)?, 0x8200[0-9a-f]+ in gz_unpack'
expect $g '^\$1 = 0x80100000$'              # a0: the kernel's load address
expect $g '^0x8200f000:[[:space:]]+0x1f[[:space:]]+0x8b$'  # the gzip member
expect $g '^sp: 0x8200[0-9a-f]+$'
expect $g '^epc: 0x0$'
expect $g '^0x80f00000:[[:space:]]+0x5a5a1234$'
expect $g '^board: stop stop-at at 0x80272040 after [0-9]+ instructions'
expect $g '^\$4 = 0x80272040$'
at_break=$(sed -n 's/^\$2 = \(0x[0-9a-f]*\)$/\1/p' $g)
stepped=$(sed -n 's/^\$3 = \(0x[0-9a-f]*\)$/\1/p' $g)
[ -n "$at_break" ] && [ $((stepped)) -eq $((at_break + 4)) ] || fail "stepi went from '$at_break' to '$stepped'"
[ "$(summary wrapper.out)" = "$(summary plain.out)" ] ||
  fail "the debugged run differs: '$(summary wrapper.out)', alone '$(summary plain.out)'"
expect wrapper.out 'Booting linux kernel'

# 2. A runaway loop: gdb's Ctrl-C stops it, kill ends the board (exit 9).
start_board spin --budget 2000000000 "$P/spin.elf"
gdb_args "$P/spin.elf" "continue" "p \$t0" "kill"
# --foreground: timeout passes the SIGINT on to gdb alone; without it the
# signal also goes to timeout's process group, and gdb, when it has already
# acted on the first, takes the second for a target that does not answer.
timeout --foreground 60 gdb-multiarch "${GDB_ARGS[@]}" >spin.gdb 2>&1 &
gdb_pid=$!  # timeout's, which passes the SIGINT on to gdb
# The interrupt goes once the board runs the loop: 0.2 s of its CPU time
# (waiting for the debugger takes none).
board=$(awk '{print $1}' "/proc/$BOARD_PID/task/$BOARD_PID/children" 2>/dev/null)
for _ in $(seq 200); do
  [ -n "$board" ] && [ "$(awk '{print $14}' "/proc/$board/stat" 2>/dev/null || echo 0)" -ge 20 ] && break
  sleep 0.05
done
kill -INT "$gdb_pid"
wait "$gdb_pid"
finish spin 9
expect spin.gdb '^Program received signal SIGINT'
expect spin.gdb '^\$1 = [1-9][0-9]*$'
expect spin.out '^board: stop killed at 0x80010000 after [0-9]+ instructions'

# 3. A register changed before a fault: the fault is found where the
#    changed program makes it, as a run started that way reports it.
"$BOARD" --args 1,0x1000,0,0 --fb-size 4096 "$P/faults.elf" >faults_plain.out
start_board faults --args 0,0x1000,0,0 --fb-size 4096 "$P/faults.elf"
run_gdb faults "$P/faults.elf" "set \$a0 = 1" "continue" "p/x \$pc"
finish faults 4
expect faults.gdb '^Program received signal SIGSEGV'
expect faults.gdb '^\$1 = 0x80010048$'
[ "$(summary faults.out)" = "$(summary faults_plain.out)" ] ||
  fail "fault '$(summary faults.out)', expected '$(summary faults_plain.out)'"

# 4. Detach: the program runs on to its own end. Meanwhile the port is
#    taken: a second board on it fails with one line (exit 1).
start_board hello "$P/hello.elf"
timeout 10 "$BOARD" --gdb "$PORT" "$P/hello.elf" >taken.out 2>taken.err
rc=$?
[ "$rc" -eq 1 ] && [ "$(cat taken.err)" = "board: 127.0.0.1:$PORT: Address already in use" ] ||
  fail "second board on port $PORT: exit $rc, '$(cat taken.err)'"
run_gdb hello "$P/hello.elf" "stepi" "stepi" "detach"
finish hello 0
expect hello.out '^Hello from the board'
expect hello.out 'board: stop return at 0xBFC00000 after 229 instructions, status 0$'

[ "$failures" -eq 0 ] || exit 1
echo "gdb sessions as expected"
