#!/usr/bin/env bash
# Benchmark of the splash decoder.
#  - Host: decode throughput (megapixels/s) of the host build on a 720x576
#    photograph in each of the five layouts and on a 4096x4096 4:2:0 one,
#    with libjpeg-turbo (accurate integer IDCT, nearest-neighbour chroma;
#    as installed and with JSIMD_FORCENONE=1) and stb_image in the same run.
#  - Target: instructions the board simulator executes for the whole
#    _start, with the default test card and with the 720x576 photograph
#    put in instead by the image tool, in each of the five layouts, and
#    where they go by decoding stage (bench/splash/target_profile.py).
# The photograph comes from python3-skimage's data at run time, scaled and
# re-encoded with cjpeg; nothing of it is committed.
# Last line: one JSON object with the figures.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
WORK=$BUILD/bench-splash
TOOL=$BUILD/bench/splash/splash_bench
BOARD=$BUILD/sim/board
mkdir -p "$WORK"

PHOTO=""
for p in /usr/lib/python3/dist-packages/skimage/data/astronaut.png \
         /usr/lib/python3/dist-packages/skimage/data/coffee.png \
         /usr/lib/python3/dist-packages/skimage/data/chelsea.png; do
  [ -f "$p" ] && { PHOTO=$p; break; }
done
[ -n "$PHOTO" ] || { echo "bench splash: no photograph found (install python3-skimage)" >&2; exit 1; }

"$TOOL" --scale "$PHOTO" 720 576 "$WORK/photo.ppm"
"$TOOL" --scale "$PHOTO" 4096 4096 "$WORK/photo4096.ppm"
cjpeg -quality 85 -sample 1x1 -outfile "$WORK/photo_h1v1.jpg" "$WORK/photo.ppm"
cjpeg -quality 85 -sample 1x2 -outfile "$WORK/photo_h1v2.jpg" "$WORK/photo.ppm"
cjpeg -quality 85 -sample 2x1 -outfile "$WORK/photo_h2v1.jpg" "$WORK/photo.ppm"
cjpeg -quality 85 -sample 2x2 -outfile "$WORK/photo_h2v2.jpg" "$WORK/photo.ppm"
cjpeg -quality 85 -grayscale -outfile "$WORK/photo_grey.jpg" "$WORK/photo.ppm"
cjpeg -quality 85 -sample 2x2 -outfile "$WORK/photo4096_h2v2.jpg" "$WORK/photo4096.ppm"
FILES=("$WORK"/photo_h1v1.jpg "$WORK"/photo_h1v2.jpg "$WORK"/photo_h2v1.jpg "$WORK"/photo_h2v2.jpg
       "$WORK"/photo_grey.jpg "$WORK"/photo4096_h2v2.jpg)

"$TOOL" "${FILES[@]}" > "$WORK/host.txt"
JSIMD_FORCENONE=1 "$TOOL" --turbo-only "${FILES[@]}" > "$WORK/nosimd.txt"

# The splash program carrying the photograph, one layout after the other
# (--force: the grey picture is decoded but, as on the device, not painted);
# each run's count, then where it went.
LAYOUTS="h1v1 h1v2 h2v1 h2v2 grey"
SAMPLES=${SPLASH_PROFILE_SAMPLES:-200}
NM=$(command -v llvm-nm || command -v llvm-nm-14)
"$BOARD" --json --line-length 2880 "$BUILD/splash/splash.elf" | tail -n 1 > "$WORK/testcard.json"
for layout in $LAYOUTS; do
  "$BUILD/tools/image/kit_image" -q --force --splash "$WORK/photo_$layout.jpg" -o "$WORK/splash_$layout.elf"
  "$BOARD" --json --line-length 2880 "$WORK/splash_$layout.elf" | tail -n 1 > "$WORK/photo_$layout.json"
  count=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["instructions"])' "$WORK/photo_$layout.json")
  python3 "$ROOT/bench/splash/target_profile.py" "$BOARD" "$WORK/splash_$layout.elf" "$count" "$SAMPLES" "$NM" \
    "${KIT_JOBS:-2}" > "$WORK/profile_$layout.json"
done
cp "$WORK/photo_h1v1.json" "$WORK/photo.json"

python3 - "$WORK" "$PHOTO" "$LAYOUTS" <<'PY'
import json, os, sys
work, photo, layouts = sys.argv[1], sys.argv[2], sys.argv[3].split()
def table(name):
    rows = {}
    for line in open(os.path.join(work, name)):
        f = line.split()
        rows[f[0]] = [float(x) for x in f[1:]]
    return rows
host, nosimd = table("host.txt"), table("nosimd.txt")
pictures = {}
print("host decode, megapixels/s (photograph %s)" % os.path.basename(photo))
print("%-22s %9s %9s %13s %9s %8s %12s" % ("picture", "splash", "turbo", "turbo-nosimd", "stb", "vs stb", "vs nosimd"))
for name, (mpix, ours, turbo, stb) in host.items():
    plain = nosimd[name][2]
    key = name[:-4]
    pictures[key] = {"megapixels": mpix, "mpix_s": ours, "turbo_mpix_s": turbo, "turbo_nosimd_mpix_s": plain,
                     "stb_mpix_s": stb, "ratio_vs_stb": round(ours / stb, 3),
                     "ratio_vs_turbo": round(ours / turbo, 3), "ratio_vs_turbo_nosimd": round(ours / plain, 3)}
    print("%-22s %9.1f %9.1f %13.1f %9.1f %8.2f %12.2f" % (key, ours, turbo, plain, stb, ours / stb, ours / plain))
result = {"pictures": pictures}
pixels = 720 * 576
for label, file in (("photo", "photo.json"), ("testcard", "testcard.json")):
    run = json.load(open(os.path.join(work, file)))
    if run["stop"] != "return" or run["status"] != 0:
        sys.exit("bench splash: the %s run did not return 0: %s" % (label, run))
    result["target_%s_instructions" % label] = run["instructions"]
    result["target_%s_instructions_per_pixel" % label] = round(run["instructions"] / pixels, 2)
    print("target, %-8s 720x576: %d instructions, %.2f per pixel" % (label, run["instructions"], run["instructions"] / pixels))
result["target_instructions"] = result["target_photo_instructions"]
result["target_instructions_per_pixel"] = result["target_photo_instructions_per_pixel"]
targets = {"h1v1": 60, "h2v2": 45, "grey": 25}
profiles = {}
print("target, photograph 720x576 by layout: instructions per pixel (target), and by stage")
for layout in layouts:
    run = json.load(open(os.path.join(work, "photo_%s.json" % layout)))
    if run["stop"] != "return" or run["status"] != 0:
        sys.exit("bench splash: the %s run did not return 0: %s" % (layout, run))
    per_pixel = round(run["instructions"] / pixels, 2)
    result["target_%s_instructions_per_pixel" % layout] = per_pixel
    profiles[layout] = json.load(open(os.path.join(work, "profile_%s.json" % layout)))
    goal = " (<= %d)" % targets[layout] if layout in targets else ""
    print("  %-5s %6.2f%-7s %s" % (layout, per_pixel, goal,
                                   ", ".join("%s %.1f" % (k, v) for k, v in profiles[layout].items())))
result["target_profile_instructions_per_pixel"] = profiles
print(json.dumps(result, sort_keys=True))
PY
