#!/usr/bin/env bash
# The Debian packages, as root on a machine without them: built by CPack,
# installed with apt-get, a Java program outside the tree against the
# installed jar with no property set (the library then comes from the JVM's
# default path), every tool on a file; then removed again.
# usage: deb_test.sh BUILD ROOT WORK HELLO_ELF
set -euo pipefail
BUILD=$1 ROOT=$2 WORK=$3 HELLO=$4
. "$ROOT/tests/packaging/common.sh"
PACKAGES=(libpakto-jni libpakto-java kit-dump kit-flows kit-tools kit-firmware)
if [ "$(id -u)" != 0 ]; then
  echo "SKIP: installing the packages needs root (CI runs as root)"
  exit 77
fi
for p in "${PACKAGES[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    echo "SKIP: $p is installed on this machine already; the test would replace it"
    exit 77
  fi
done
rm -rf "$WORK" && mkdir -p "$WORK/debs"
cpack --config "$BUILD/CPackConfig.cmake" -G DEB -B "$WORK/debs" >"$WORK/cpack.log" || { cat "$WORK/cpack.log"; fail "cpack"; }

debs=()
for p in "${PACKAGES[@]}"; do
  deb=$(echo "$WORK"/debs/"${p}_${VERSION}"_*.deb)
  [ -e "$deb" ] || fail "no package $p"
  [ "$(dpkg-deb -f "$deb" Version)" = "$VERSION" ] || fail "$p: version $(dpkg-deb -f "$deb" Version)"
  debs+=("$deb")
done
depends() { dpkg-deb -f "$WORK"/debs/"$1"_*.deb Depends; }
depends libpakto-jni | grep -q 'libpcap0.8' || fail "libpakto-jni does not depend on libpcap0.8: $(depends libpakto-jni)"
depends libpakto-java | grep -q "libpakto-jni (= $VERSION)" || fail "libpakto-java: $(depends libpakto-java)"
depends libpakto-java | grep -q 'java17-runtime' || fail "libpakto-java without a Java 17 runtime: $(depends libpakto-java)"
depends kit-tools | grep -q 'libunicorn' || fail "kit-tools does not depend on Unicorn: $(depends kit-tools)"
depends kit-tools | grep -q 'libpng' || fail "kit-tools does not depend on libpng: $(depends kit-tools)"

remove() {
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 remove --purge -y -q "${PACKAGES[@]}" >"$WORK/remove.log" 2>&1
}
trap remove EXIT
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -q --no-install-recommends "${debs[@]}" \
  >"$WORK/apt.log" 2>&1 || { cat "$WORK/apt.log"; fail "apt-get install"; }

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
[ -e "/usr/lib/$multiarch/jni/libPakto.so" ] || fail "no /usr/lib/$multiarch/jni/libPakto.so"
mkdir "$WORK/program"
check_java /usr/share/java/pakto.jar "$WORK/program" "^/usr/lib/$multiarch/jni/libPakto.so"
check_tools /usr/bin "$HELLO" "$WORK"

# The README's Maven project, built with the README's commands against the
# installed packages: offline, with a home of its own (an empty local
# repository), then run on the demo capture.
command -v mvn >/dev/null || { echo "SKIP: the Maven check needs the package maven (./kit deps --test)"; exit 77; }
mkdir -p "$WORK/maven/src/main/java" "$WORK/maven-home"
awk '/^```xml$/ { inside = 1; next } /^```$/ { inside = 0 } inside' "$ROOT/README.md" >"$WORK/maven/pom.xml"
readme_program "$WORK/maven/src/main/java"
build=$(sed -n 's/^    \(mvn -o .*\)$/\1/p' "$ROOT/README.md")
run=$(sed -n 's/^    \(java -cp target\/.*\)$/\1/p' "$ROOT/README.md")
[ -n "$build" ] && [ -n "$run" ] || fail "no Maven build and run commands in README.md"
# Maven takes its home from user.home, not from HOME.
(cd "$WORK/maven" && env -u MAVEN_ARGS HOME="$WORK/maven-home" MAVEN_OPTS="-Duser.home=$WORK/maven-home" $build) \
  >"$WORK/maven.log" 2>&1 \
  || { cat "$WORK/maven.log"; fail "the README's Maven build failed: $build"; }
grep -q "Using local repository at $WORK/maven-home/.m2/repository\|Building jar: $WORK/maven/target" "$WORK/maven.log" \
  && [ -d "$WORK/maven-home/.m2/repository/org/pakto" ] || fail "Maven did not use the empty local repository"
(cd "$WORK/maven" && ${run/pakto\/demo.pcap/$DEMO_PCAP}) >"$WORK/maven-out.txt" || fail "the README's Maven program failed: $run"
check_packets "$WORK/maven-out.txt" "the Maven-built program"

trap - EXIT
remove || { cat "$WORK/remove.log"; fail "apt-get remove"; }
for p in "${PACKAGES[@]}"; do
  ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || fail "$p still installed"
done
[ ! -e /usr/share/java/pakto.jar ] || fail "/usr/share/java/pakto.jar left after the removal"
echo "deb: all checks passed"
