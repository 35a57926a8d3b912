#!/usr/bin/env bash
# Runs a test command whose JVMs start through $KIT_JAVA (jni_java.sh, set
# here): each runs under -Xcheck:jni and logs its VM output. A JNI warning
# or error in any of those logs fails the test, whatever the command did
# with its own output (pipes, files, /dev/null).
#   jni_check.sh COMMAND [ARGS...]
# Exit status: 1 after a JNI warning, else the command's (77: skipped).
set -u
logs=$(mktemp -d "${TMPDIR:-/tmp}/jni_check.XXXXXX") || exit 1
trap 'rm -rf "$logs"' EXIT
KIT_JAVA=$(dirname "$(readlink -f "$0")")/jni_java.sh
export KIT_JNI_LOGS=$logs KIT_JAVA
"$@"
status=$?
# What -Xcheck:jni prints: a JNI call made wrongly, too many local
# references, or a fatal misuse.
pattern='WARNING in native method|WARNING: JNI local refs|FATAL ERROR in native method'
warned=0
for log in "$logs"/jvm-*.log; do
  [ -e "$log" ] || continue
  grep -qE "$pattern" "$log" || continue
  warned=1
  echo "FAIL: JNI warning in the JVM of: $(sed -n '/^<command>$/{n;p;q}' "$log")"
  # Each warning with the Java stack printed under it.
  awk -v p="$pattern" '$0 ~ p { show = 1; print; next } show && /^\tat / { print; next } { show = 0 }' "$log"
done
[ "$warned" = 0 ] || exit 1
exit "$status"
