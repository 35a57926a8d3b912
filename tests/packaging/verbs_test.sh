#!/usr/bin/env bash
# Command-line conventions of ./kit, one row per case: --help on stdout with
# status 0 and without building; usage mistakes on stderr with status 2;
# tools run under the name "./kit VERB". Runs against an empty build folder,
# so that nothing can be built. usage: verbs_test.sh KIT ARGV0_PROGRAM WORK
set -uo pipefail
KIT=$1 ARGV0=$2 WORK=$3
rm -rf "$WORK" && mkdir -p "$WORK/build"
export KIT_BUILD_DIR=$WORK/build
failures=0

# status | stream that must hold the text (the other must be empty, unless "both") | text | arguments
CASES=(
  "2|err|usage: ./kit VERB|"
  "0|out|usage: ./kit VERB|help"
  "0|out|usage: ./kit VERB|--help"
  "0|out|kit $(cat "$(dirname "$KIT")/VERSION")|--version"
  "2|err|./kit: unknown verb 'frob'|frob"
  "0|out|usage: ./kit deps [--test]|deps --help"
  "2|err|./kit deps: unknown argument '--tests'|deps --tests"
  "2|err|./kit deps: unexpected argument 'x'|deps --test x"
  "0|out|usage: ./kit build|build --help"
  "2|err|./kit build: unknown argument '--frob'|build --frob"
  "2|err|./kit build: unknown argument 'extra'|build -DKIT_WERROR=ON extra"
  "0|out|usage: ./kit test|test --help"
  "0|out|usage: ./kit demo|demo -h"
  "2|err|./kit demo: unexpected argument 'extra'|demo extra"
  "0|out|usage: ./kit bench [PART...]|bench --help"
  "2|err|./kit bench: no benchmark named 'nope'|bench splash nope"
  "0|out|usage: ./kit install [PREFIX]|install --help"
  "2|err|./kit install: unexpected argument 'b'|install a b"
  "2|err|./kit install: unknown option '--frob'|install --frob"
  "0|out|usage: ./kit package|package --help"
  "2|err|./kit package: unexpected argument 'x'|package x"
  "0|out|usage: ./kit board|board --help"
  "0|out|usage: ./kit dump|dump --help"
  "0|out|[--json] [FILTER] one line per conversation of a capture|--help"
  "0|out|usage: ./kit http|http --help"
  "0|out|usage: ./kit dns|dns --help"
  "0|out|usage: ./kit tls|tls --help"
  "0|out|usage: ./kit jpeg|jpeg --help"
  "0|out|usage: ./kit gunzip|gunzip -h"
)
for row in "${CASES[@]}"; do
  IFS='|' read -r status stream text args <<<"$row"
  # shellcheck disable=SC2086
  "$KIT" $args >"$WORK/out" 2>"$WORK/err"
  got=$?
  other=err
  [ "$stream" = err ] && other=out
  problem=
  [ "$got" = "$status" ] || problem="status $got, expected $status"
  grep -qF -- "$text" "$WORK/$stream" || problem="$problem; no '$text' on std$stream"
  [ -s "$WORK/$other" ] && problem="$problem; unexpected std$other: $(head -1 "$WORK/$other")"
  if [ "$status" = 2 ]; then
    grep -q '^usage: ' "$WORK/err" || problem="$problem; no usage on stderr"
  fi
  if [ -n "$problem" ]; then
    echo "FAIL: ./kit $args: ${problem#; }"
    failures=$((failures + 1))
  fi
done
[ -z "$(ls -A "$WORK/build")" ] || { echo "FAIL: a case wrote into the build folder: $(ls "$WORK/build")"; failures=$((failures + 1)); }

# A built tool runs under the name of its verb.
for verb_tool in board:sim/board jpeg:tools/jpegtool gunzip:tools/gunzip image:tools/image/kit_image; do
  verb=${verb_tool%%:*} tool=$WORK/build/${verb_tool#*:}
  mkdir -p "$(dirname "$tool")" && cp "$ARGV0" "$tool"
  name=$("$KIT" "$verb" --help)
  [ "$name" = "./kit $verb" ] || { echo "FAIL: ./kit $verb runs its tool as '$name'"; failures=$((failures + 1)); }
done

echo "verbs: $((${#CASES[@]} + 4 - failures)) passed, $failures failed"
[ "$failures" = 0 ]
