#!/bin/sh
# Builds a copy of the Java API in which IPv6Option lacks setAHOption, for
# the test of a failed binding set-up. usage: make_broken_jar.sh JAVAC JAR SRC OUT.jar
set -eu
JAVAC=$1 JARTOOL=$2 SRC=$3 OUT=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$SRC" "$work/src"
sed -i 's/public void setAHOption(/public void renamedAHOption(/' "$work/src/pakto/packet/IPv6Option.java"
grep -q renamedAHOption "$work/src/pakto/packet/IPv6Option.java"
find "$work/src" -name '*.java' > "$work/files"
"$JAVAC" --release 17 -nowarn -d "$work/classes" @"$work/files"
"$JARTOOL" cf "$OUT" -C "$work/classes" .
