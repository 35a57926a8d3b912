#!/usr/bin/env bash
# cmake --install into a fresh prefix: the layout of the Install section of
# the README, the jar's manifest and companions, and every installed tool at
# work. usage: install_test.sh BUILD ROOT WORK READELF HELLO_ELF
set -euo pipefail
BUILD=$1 ROOT=$2 WORK=$3 READELF=$4 HELLO=$5
. "$ROOT/tests/packaging/common.sh"
P=$WORK/prefix
rm -rf "$WORK" && mkdir -p "$WORK/x"
cmake --install "$BUILD" --prefix "$P" --strip >"$WORK/install.log" || { cat "$WORK/install.log"; fail "cmake --install"; }

jni=$(cd "$P" && echo lib/*/jni)
maven=share/maven-repo/org/pakto/pakto/$VERSION
for f in bin/kit-dump bin/kit-flows bin/kit-follow bin/kit-http bin/kit-dns bin/kit-tls bin/kit-jpeg bin/kit-gunzip bin/kit-board \
  "$jni/libPakto.so.$VERSION" "$jni/libPakto.so.${VERSION%%.*}" "$jni/libPakto.so" \
  "share/java/pakto-$VERSION.jar" share/java/pakto.jar \
  "$maven/pakto-$VERSION.jar" "$maven/pakto-$VERSION.pom" "$maven/pakto-$VERSION-javadoc.jar" "$maven/pakto-$VERSION-sources.jar" \
  share/kit/splash.elf share/kit/splash.bin share/kit/bootwrap.elf share/kit/bootwrap.bin; do
  [ -e "$P/$f" ] || fail "not installed: $f"
done
for source in "$ROOT"/man/*.1; do
  [ -e "$source" ] || continue
  page=$BUILD/man/$(basename "$source")
  cmp "$page" "$P/share/man/man1/$(basename "$page")" || fail "man page $(basename "$page") not installed"
  # The footer names the kit's version; no unmade placeholder is left.
  head -1 "$page" | grep -q "\"kit $VERSION\" \"The kit\"\$" || fail "man page $(basename "$page"): footer $(head -1 "$page")"
  ! grep -q '@[A-Z_]*@' "$page" "$source" || fail "man page $(basename "$page") holds a placeholder"
done
[ "$(readlink "$P/share/java/pakto.jar")" = "pakto-$VERSION.jar" ] || fail "pakto.jar is no link to pakto-$VERSION.jar"
cmp "$P/$maven/pakto-$VERSION.jar" "$P/share/java/pakto-$VERSION.jar" || fail "the Maven repository's jar differs"
[ -L "$P/$maven/pakto-$VERSION.jar" ] || fail "the Maven repository's jar is a copy, not a link"
"$READELF" -d "$P/$jni/libPakto.so.$VERSION" | grep -q "SONAME.*\[libPakto.so.${VERSION%%.*}\]" || fail "soname of libPakto is not libPakto.so.${VERSION%%.*}"
# Stripped on install: no debug sections left.
! "$READELF" -S "$P/bin/kit-jpeg" | grep -q '\.debug_info' || fail "kit-jpeg not stripped"

jar=$P/share/java/pakto.jar
(cd "$WORK/x" && jar xf "$jar" META-INF/MANIFEST.MF)
manifest=$(tr -d '\r' <"$WORK/x/META-INF/MANIFEST.MF")
grep -qx "Implementation-Version: $VERSION" <<<"$manifest" || fail "manifest lacks Implementation-Version: $VERSION"
# A named module exporting the API only.
module=$(jar --describe-module --file "$jar" | tr -s ' \n' ' ')
[[ $module == "pakto@"*" exports pakto exports pakto.message exports pakto.packet "*"contains pakto.tool"* ]] \
  || fail "the jar is not module pakto exporting pakto, pakto.message and pakto.packet only: $module"
pom=$P/$maven/pakto-$VERSION.pom
python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' "$pom" || fail "the POM is not well-formed XML"
for element in "<groupId>org.pakto</groupId>" "<artifactId>pakto</artifactId>" "<version>$VERSION</version>"; do
  grep -qF "$element" "$pom" || fail "POM lacks $element"
done
metadata=$P/$maven/../maven-metadata.xml
python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' "$metadata" || fail "maven-metadata.xml is not well-formed XML"
grep -qF "<version>$VERSION</version>" "$metadata" || fail "maven-metadata.xml does not list $VERSION"
jar tf "$P/$maven/pakto-$VERSION-javadoc.jar" | grep -qx pakto/pakto/package-summary.html || fail "javadoc jar lacks the module pakto's pakto/pakto/package-summary.html"
jar tf "$P/$maven/pakto-$VERSION-sources.jar" | grep -qx pakto/PaktoCaptor.java || fail "sources jar lacks pakto/PaktoCaptor.java"
# Parameter names are compiled in.
javap -v -cp "$jar" pakto.PaktoCaptor | grep -q MethodParameters || fail "no parameter names in the classes"

# A program outside the tree, with no property: this prefix is not on the
# JVM's library path, so the jar's own copy serves.
mkdir "$WORK/program"
check_java "$jar" "$WORK/program" "/pakto-[0-9]+/libPakto.so$"
check_tools "$P/bin" "$HELLO" "$WORK"
echo "install: all checks passed"
