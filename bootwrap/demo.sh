#!/usr/bin/env bash
# demo.sh BUILD: boots the default bootwrap image in the board simulator:
# the console transcript (the wrapper's lines, then the test kernel's line
# with the a0-a3 it was given), and where and with what the kernel was
# entered.
set -euo pipefail
BUILD=${1:?usage: demo.sh BUILD}
BOARD=$BUILD/sim/board
ELF=$BUILD/bootwrap/bootwrap.elf
ARGS=0x00000003,0x00000000,0xA5A5A5A5,0x0BADF00D
"$BOARD" --args $ARGS "$ELF" || true
"$BOARD" --json --args $ARGS --stop-at 0x80272040 "$ELF" | tail -1 | python3 -c '
import json, sys
d = json.load(sys.stdin)
if d["stop"] == "stop-at":
    print("kernel entered at 0x%08X after %d instructions, a0-a3 = %s" % (
        d["pc"], d["instructions"], ", ".join("0x%08X" % d[r] for r in ("a0", "a1", "a2", "a3"))))
else:
    print("kernel not entered: stop %s at 0x%08X" % (d["stop"], d["pc"]))'
