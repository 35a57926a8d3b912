#!/bin/sh
# make_datasets.sh OUTDIR: the benchmark's two data sets of 3 MiB each.
#   code.bin: compiled code, ELF executables of /usr/bin (then shared
#             libraries of /usr/lib) concatenated
#   text.bin: text, the licence texts and C headers of /usr/include
set -eu
out=$1
size=3145728
mkdir -p "$out"
{ find /usr/bin -maxdepth 1 -type f -size +100k | LC_ALL=C sort
  find /usr/lib -type f -name '*.so*' -size +100k | LC_ALL=C sort; } | while read -r f; do
  if [ "$(head -c 4 "$f" 2>/dev/null | od -An -c | tr -d ' ')" = "177ELF" ]; then cat "$f"; fi
done | head -c $size > "$out/code.bin"
{ cat /usr/share/common-licenses/*; find /usr/include -name '*.h' | LC_ALL=C sort | xargs cat 2>/dev/null; } \
  | head -c $size > "$out/text.bin"
for f in code text; do
  test "$(wc -c < "$out/$f.bin")" -eq $size || { echo "make_datasets: $f.bin is short" >&2; exit 1; }
done
