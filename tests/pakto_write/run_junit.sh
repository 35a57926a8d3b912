#!/usr/bin/env bash
# Runs one JUnit class of the send/write tests on the real JVM, started
# as $KIT_JAVA (under jni_check.sh: -Xcheck:jni, and a JNI warning fails the
# test).
#   run_junit.sh [OPTIONS] CLASS...
#   --root   the class needs root (raw sockets, live devices): skip otherwise
#   --netns  run it inside a network namespace of its own, with only lo up,
#            removed afterwards (as root; skip otherwise)
#   --netns-if-root  the same as root; without root, run it as it is
#   --noraw  run the JVM without CAP_NET_RAW (-Dpakto.noraw=true)
#   --asan RUNTIME  the library is an AddressSanitizer build: preload its
#            runtime into the JVM; a sanitizer report fails the run
#   --setup SCRIPT  (with --netns) run SCRIPT in the namespace first; each
#            line it prints is passed to the JVM as one -D property
# Environment: PAKTO_LIB, PAKTO_JAR, TEST_JAR, GRAB (helper binary).
set -uo pipefail
SKIP=77
need_root=0 netns=0 noraw=() props=() setup= asan=()
while [ $# -gt 0 ]; do
  case "$1" in
    --root) need_root=1 ;;
    --netns) netns=1 need_root=1 ;;
    --netns-if-root) [ "$(id -u)" -eq 0 ] && netns=1 ;;
    --setup) setup=$2; shift ;;
    --asan) asan=(env "LD_PRELOAD=$2"
      ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1:abort_on_error=1); shift ;;
    --noraw) noraw=(setpriv --bounding-set -net_raw --inh-caps -net_raw --) props=(-Dpakto.noraw=true) ;;
    *) break ;;
  esac
  shift
done
class="$*"
selected=()
for c in "$@"; do selected+=(--select-class "pakto.$c"); done
if [ "$need_root" = 1 ] && [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: $class needs root (live devices, raw sockets, network namespaces)"
  exit $SKIP
fi
JUNIT=/usr/share/java/junit-platform-console-standalone.jar
work=$(mktemp -d "${TMPDIR:-/tmp}/pakto_write.XXXXXX")
prefix=()
if [ "$netns" = 1 ]; then
  ns="pakto-write-$$"
  ip netns add "$ns" || { echo "cannot create network namespace $ns"; exit 1; }
  trap 'ip netns del "$ns" 2>/dev/null; rm -rf "$work"' EXIT
  ip netns exec "$ns" ip link set lo up
  prefix=(ip netns exec "$ns")
  if [ -n "$setup" ]; then
    lines=$("${prefix[@]}" bash "$setup") || { echo "set-up $setup failed"; exit 1; }
    while IFS= read -r line; do props+=("-D$line"); done <<<"$lines"
  fi
else
  trap 'rm -rf "$work"' EXIT
fi
"${prefix[@]}" "${noraw[@]}" "${asan[@]}" "${KIT_JAVA:-java}" -Dpakto.library="$PAKTO_LIB" -Dpakto.grab="$GRAB" \
  -Dpakto.work="$work" -Dpakto.testdir="$(dirname "$0")" "${props[@]}" \
  -jar "$JUNIT" --disable-banner --details=tree --fail-if-no-tests \
  --class-path "$PAKTO_JAR:$TEST_JAR" "${selected[@]}" >"$work/out.txt" 2>&1
status=$?
cat "$work/out.txt"
if grep -q "ERROR: AddressSanitizer" "$work/out.txt"; then
  echo "FAIL: AddressSanitizer report"
  exit 1
fi
exit $status
