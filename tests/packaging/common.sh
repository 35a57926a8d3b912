# Shared by the packaging tests (sourced after ROOT, the source tree, is set).
DEMO_PCAP=$ROOT/pakto/demo.pcap
DEMO_EXPECTED=$ROOT/tests/pakto/demo.expected
DEMO_PACKETS=$ROOT/tests/packaging/demo_packets.expected
VERSION=$(cat "$ROOT/VERSION")

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The program of the README's "Use from Java", written to DIR/ReadCapture.java.
readme_program() {
  awk '/^```java$/ { inside = 1; next } /^```$/ { inside = 0 } inside' "$ROOT/README.md" >"$1/ReadCapture.java"
  grep -q 'public class ReadCapture' "$1/ReadCapture.java" || fail "no ReadCapture program in README.md"
}

# check_java JAR DIR PATTERN [JAVA ARGS...]: compiles the README program in DIR
# against JAR, runs it on the demo capture (as $KIT_JAVA, with -Xlog:library
# and the given arguments, no pakto.library), checks its lines against the
# typed objects' lines in DEMO_PACKETS and that the library came from a path
# matching PATTERN.
check_java() {
  local jar=$1 dir=$2 pattern=$3
  shift 3
  readme_program "$dir"
  javac --release 17 -Werror -cp "$jar" -d "$dir" "$dir/ReadCapture.java" || fail "ReadCapture does not compile against $jar"
  (cd "$dir" && "${KIT_JAVA:-java}" -Xlog:library=info "$@" -cp "$jar:$dir" ReadCapture "$DEMO_PCAP") >"$dir/out.txt" 2>"$dir/err.txt" \
    || { cat "$dir/err.txt" "$dir/out.txt" >&2; fail "ReadCapture on $jar failed"; }
  local loaded
  loaded=$(sed -n 's/.*Loaded library \(.*libPakto[^,]*\), handle.*/\1/p' "$dir/out.txt")
  [[ $loaded =~ $pattern ]] || fail "libPakto loaded from '$loaded', expected a path matching $pattern"
  grep -v '^\[' "$dir/out.txt" >"$dir/packets.txt"
  check_packets "$dir/packets.txt" ReadCapture
}

# check_packets FILE WHO: FILE, what the README program printed on the demo
# capture, holds the typed objects' lines of DEMO_PACKETS and their count.
check_packets() {
  { cat "$DEMO_PACKETS"; echo "$(wc -l <"$DEMO_PACKETS") packets"; } | diff - "$1" \
    || fail "$2's output differs from $DEMO_PACKETS"
}

# check_tools BINDIR HELLO_ELF WORK: each installed host tool on a file.
check_tools() {
  local bin=$1 hello=$2 work=$3
  TZ=UTC "$bin/kit-dump" -r "$DEMO_PCAP" >"$work/dump.txt" || fail "kit-dump -r $DEMO_PCAP failed"
  diff "$DEMO_EXPECTED" "$work/dump.txt" || fail "kit-dump printed other lines than $DEMO_EXPECTED"
  "$bin/kit-flows" -r "$DEMO_PCAP" >"$work/flows.txt" || fail "kit-flows -r $DEMO_PCAP failed"
  [ -s "$work/flows.txt" ] || fail "kit-flows printed nothing for $DEMO_PCAP"
  "$bin/kit-follow" -r "$DEMO_PCAP" -w "$work/streams" || fail "kit-follow -r $DEMO_PCAP -w failed"
  for tool in kit-http kit-dns kit-tls; do
    "$bin/$tool" -r "$DEMO_PCAP" --json >/dev/null || fail "$tool -r $DEMO_PCAP failed"
  done
  "$bin/kit-jpeg" "$ROOT/tests/splash/corpus/h2v2.jpg" "$work/h2v2.png" || fail "kit-jpeg failed"
  [ "$(head -c 4 "$work/h2v2.png" | od -An -tx1 | tr -d ' ')" = 89504e47 ] || fail "kit-jpeg wrote no PNG"
  gzip -9 -n -c "$DEMO_PCAP" >"$work/demo.gz"
  "$bin/kit-gunzip" "$work/demo.gz" "$work/demo.out" || fail "kit-gunzip failed"
  cmp "$DEMO_PCAP" "$work/demo.out" || fail "kit-gunzip unpacked other bytes"
  "$bin/kit-board" "$hello" >"$work/board.txt" || fail "kit-board $hello failed"
  [ -s "$work/board.txt" ] || fail "kit-board printed nothing for $hello"
  if [ -e "$bin/kit-image" ]; then
    "$bin/kit-image" --help >/dev/null || fail "kit-image --help failed"
  fi
}
