#!/usr/bin/env bash
# The jar alone finds its native library: the copy it carries is extracted
# to a private temporary file, checked against its SHA-256 and removed again;
# java.library.path comes before it, pakto.library before both; each failure
# names what was tried. usage: jar_test.sh JAR LIBRARY ROOT WORK
set -euo pipefail
JAR=$1 LIBRARY=$2 ROOT=$3 WORK=$4
. "$ROOT/tests/packaging/common.sh"
rm -rf "$WORK" && mkdir -p "$WORK"
entry=native/$(uname -s | tr A-Z a-z)-$(uname -m)/libPakto.so

# The bare jar, copied alone into an empty folder, with nothing on the library path.
mkdir "$WORK/bare" "$WORK/tmp" "$WORK/nolib"
cp "$JAR" "$WORK/bare/pakto.jar"
check_java "$WORK/bare/pakto.jar" "$WORK/bare" "^$WORK/tmp/pakto-[0-9]+/libPakto.so$" \
  -Djava.io.tmpdir="$WORK/tmp" -Djava.library.path="$WORK/nolib"
[ -z "$(ls -A "$WORK/tmp")" ] || fail "the extracted copy was left behind: $(ls "$WORK/tmp")"
# The same program through a filter.
(cd "$WORK/bare" && "${KIT_JAVA:-java}" -Djava.io.tmpdir="$WORK/tmp" -Djava.library.path="$WORK/nolib" \
  -cp pakto.jar:. ReadCapture "$DEMO_PCAP" udp) >"$WORK/udp.txt"
# Every line but the count is a UDP datagram or a fragment of one.
lines=$(($(wc -l <"$WORK/udp.txt") - 1))
[ "$lines" -ge 1 ] && [ "$lines" -lt "$(wc -l <"$DEMO_EXPECTED")" ] \
  && [ "$(grep -cE ': (UDP, |ip-proto-17 )' "$WORK/udp.txt")" = "$lines" ] \
  && tail -1 "$WORK/udp.txt" | grep -qx "$lines packets" \
  || fail "filter udp: $(cat "$WORK/udp.txt")"

# run_failing NAME JAR ARGS...: ReadCapture must fail; its stderr is in WORK/NAME.err.
run_failing() {
  local name=$1 jar=$2
  shift 2
  if (cd "$WORK/bare" && "${KIT_JAVA:-java}" "$@" -cp "$jar:." ReadCapture "$DEMO_PCAP") >"$WORK/$name.out" 2>"$WORK/$name.err"; then
    fail "$name: loaded a library"
  fi
}
expect_err() {
  grep -qF -- "$2" "$WORK/$1.err" || { cat "$WORK/$1.err" >&2; fail "$1: no '$2' in the error"; }
}

# A copy of the jar whose library does not match the stored checksum.
mkdir -p "$WORK/tampered"
(cd "$WORK/tampered" && jar xf "$JAR" "$entry" && printf x >>"$entry")
cp "$JAR" "$WORK/tampered.jar"
jar --update --file "$WORK/tampered.jar" -C "$WORK/tampered" "$entry"
run_failing tampered "$WORK/tampered.jar" -Djava.io.tmpdir="$WORK/tmp" -Djava.library.path="$WORK/nolib"
expect_err tampered "cannot load the Pakto native library from libPakto.so on java.library.path=$WORK/nolib"
expect_err tampered "$entry does not match its checksum"
[ -z "$(ls -A "$WORK/tmp")" ] || fail "the refused copy was left behind"

# java.library.path comes first: the tampered copy is never read.
mkdir "$WORK/libdir"
cp "$LIBRARY" "$WORK/libdir/libPakto.so"
check_java "$WORK/tampered.jar" "$WORK/bare" "^$WORK/libdir/libPakto.so$" -Djava.library.path="$WORK/libdir"

# A jar without the copy.
mkdir "$WORK/stripped"
(cd "$WORK/stripped" && jar xf "$JAR" && rm -r native && jar cfm "$WORK/stripped.jar" META-INF/MANIFEST.MF pakto)
run_failing stripped "$WORK/stripped.jar" -Djava.library.path="$WORK/nolib"
expect_err stripped "nor from the jar's copy (the jar has no $entry)"
expect_err stripped "set -Dpakto.library=FILE"

# pakto.library names a file that is not there: nothing else is tried.
run_failing property "$WORK/bare/pakto.jar" -Dpakto.library="$WORK/none.so"
expect_err property "cannot load the Pakto native library from the file $WORK/none.so (system property pakto.library)"
# On the module path: the dump tool run by its module, and the README
# program as a module of its own that requires pakto; the tool's package is
# not visible to it.
java -Djava.io.tmpdir="$WORK/tmp" -Djava.library.path="$WORK/nolib" -p "$WORK/bare/pakto.jar" \
  -m pakto/pakto.tool.Dump -r "$DEMO_PCAP" >"$WORK/module-dump.txt" || fail "the dump tool on the module path failed"
diff "$DEMO_EXPECTED" "$WORK/module-dump.txt" || fail "the dump tool on the module path printed other lines"
mkdir -p "$WORK/modsrc/reader" "$WORK/mods"
readme_program "$WORK/modsrc/reader"
sed -i '1i package reader;' "$WORK/modsrc/reader/ReadCapture.java"
echo 'module reader { requires pakto; }' >"$WORK/modsrc/reader/module-info.java"
javac --release 17 -Werror -p "$WORK/bare/pakto.jar" -d "$WORK/mods/reader" \
  "$WORK/modsrc/reader/module-info.java" "$WORK/modsrc/reader/ReadCapture.java" || fail "the module program does not compile"
java -Djava.io.tmpdir="$WORK/tmp" -Djava.library.path="$WORK/nolib" -p "$WORK/bare/pakto.jar:$WORK/mods" \
  -m reader/reader.ReadCapture "$DEMO_PCAP" >"$WORK/module-packets.txt" || fail "the module program failed"
check_packets "$WORK/module-packets.txt" "the module program"
printf 'package reader;\nclass Tool { Object o = pakto.tool.Dump.class; }\n' >"$WORK/modsrc/reader/Tool.java"
if javac --release 17 -p "$WORK/bare/pakto.jar" -d "$WORK/mods/tool" "$WORK/modsrc/reader/module-info.java" \
  "$WORK/modsrc/reader/Tool.java" 2>"$WORK/tool.err"; then
  fail "pakto.tool is visible outside the module"
fi
grep -q "package pakto.tool is not visible" "$WORK/tool.err" || { cat "$WORK/tool.err" >&2; fail "pakto.tool: unexpected error"; }
[ -z "$(ls -A "$WORK/tmp")" ] || fail "the extracted copy was left behind: $(ls "$WORK/tmp")"
echo "jar: all cases passed"
