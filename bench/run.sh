#!/usr/bin/env bash
# Builds the benchmarks, measures everything in one run on the same inputs,
# and prints a ratio table. Usage: bench/run.sh [--quick | --tool]
#   --quick  skips the back ends' own benchmark programs (freeimage_bench,
#            libraw_bench, wic_bench); the exports, the outside tools and the
#            peak-memory figures always run.
#   --tool   only decoding in workers against in process and the tool's
#            thumbnails against the other tools (sections 4 and 5).
# Environment: ROUNDS (outside-tool rounds, default 7), FOLDER_ROUNDS (rounds of
# the tool over the photo folder, default 3), KORVANE_BENCH_ITERATIONS
# (iterations of each exports pair, default 5), BUILD_DIR (default build-bench).
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build-bench}"
rounds="${ROUNDS:-7}"
folder_rounds="${FOLDER_ROUNDS:-3}"
quick=0
tool=0
[ "${1:-}" = "--quick" ] && quick=1
[ "${1:-}" = "--tool" ] && quick=1 && tool=1

# The outside thumbnailers are measured against us; install what is missing.
need=()
command -v vipsthumbnail >/dev/null || need+=(libvips-tools)
command -v gm >/dev/null || need+=(graphicsmagick)
command -v djpeg >/dev/null || need+=(libjpeg-turbo-progs)
command -v gdk-pixbuf-thumbnailer >/dev/null || need+=(libgdk-pixbuf2.0-bin)
if ((${#need[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_BENCH=ON >/dev/null
targets=(exports_bench isolation_bench korvane korvane-worker)
((quick)) || targets+=(freeimage_bench libraw_bench wic_bench)
cmake --build "$build" -j2 --target "${targets[@]}" >/dev/null
bin="$build/bin"

work="$(mktemp -d /tmp/korvane-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT
export KORVANE_BENCH_INPUTS="$work/inputs"
"$bin/exports_bench" --inputs-only
detail="$KORVANE_BENCH_INPUTS/detail_6000x4000.jpg"
corpus=$(sed -n 's/^KORVANE_CORPUS_DIR:PATH=//p' "$build/CMakeCache.txt")
smooth="$corpus/jpeg/lomiri-Painting-Colors_6000x4000.jpg"
png="$KORVANE_BENCH_INPUTS/painting_6000x4000.png"
raw="$corpus/raw/canon_550d_linear_colorchart.dng"
# A small picture for the per-call cost of a worker, and a folder of a
# hundred 6-megapixel photos (crops of the corpus painting) for the tool.
small="$KORVANE_BENCH_INPUTS/small_128x128.png"
gm convert "$corpus/png/misc/vips-sample.png" -resize '128x128!' "$small"
photos="$work/photos"
mkdir -p "$photos"
gm convert "$smooth" "$work/painting.ppm"
for ((i = 0; i < 100; i++)); do
  gm convert "$work/painting.ppm" -crop "3000x2000+$((i % 10 * 300))+$((i / 10 * 200))" -quality 90 \
    "$photos/photo$(printf %03d "$i").jpg"
done
rm -f "$work/painting.ppm"

now() { date +%s%N; }
echo "== $(date -u '+%F %T') UTC, load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"

if ((!tool)); then
# 1. The exports against FreeImage and LibRaw, pairs in alternation.
"$bin/exports_bench" --benchmark_out="$work/exports.json" --benchmark_out_format=json

# 2. Whole-process time of fitting into 800 x 800 and writing a JPEG: us,
# vipsthumbnail and gm, one after the other in each round, same files.
outside() {
  local file="$1" label="$2"
  for ((r = 0; r < rounds; r++)); do
    local t0 t1 t2 t3
    t0=$(now); "$bin/exports_bench" --once fit "$file" "$work/ours.jpg"
    t1=$(now); vipsthumbnail "$file" -s 800x800 -o "$work/vips.jpg"
    t2=$(now); gm convert -size 800x800 "$file" -thumbnail 800x800 "$work/gm.jpg"
    t3=$(now)
    echo "$label $(((t1 - t0) / 1000)) $(((t2 - t1) / 1000)) $(((t3 - t2) / 1000))"
  done
}
{ outside "$detail" jpeg_detail; outside "$smooth" jpeg_smooth; } >"$work/outside.txt"

# 3. Peak memory (maximum resident set) of single loads, against a process
# that loads the library and nothing else.
peak() { /usr/bin/time -f %M "$bin/exports_bench" --once "$@" 2>&1 >/dev/null | tail -1; }
{
  echo "baseline $(peak none "$detail")"
  echo "load_jpeg_detail $(peak load "$detail")"
  echo "load_png $(peak load "$png")"
  echo "load_raw $(peak load "$raw")"
  echo "fit_jpeg_detail $(peak fit "$detail")"
  echo "fit_jpeg_smooth $(peak fit "$smooth")"
} >"$work/peak.txt"
fi

# 4. Decoding in workers against in process: the call pairs (a second
# process decodes in process, see bench/IsolationBench.cpp), the first call
# of a process, and the tool over the folder of photos, in alternation.
"$bin/isolation_bench" --benchmark_out="$work/isolation.json" --benchmark_out_format=json
first_call() { "$bin/isolation_bench" --first "$small"; }
tool_folder() {
  rm -rf "$work/thumbs"
  local t0; t0=$(now)
  "$bin/korvane" thumbnail -j 2 -s 800x800 -o "$work/thumbs" "$photos" >/dev/null
  echo $((($(now) - t0) / 1000))
}
for ((r = 0; r < rounds; r++)); do
  if ((r % 2)); then
    a=$(first_call); b=$(KORVANE_ISOLATION=off first_call)
  else
    b=$(KORVANE_ISOLATION=off first_call); a=$(first_call)
  fi
  echo "first_call $a $b"
done >"$work/isolation-process.txt"
for ((r = 0; r < folder_rounds; r++)); do
  if ((r % 2)); then
    c=$(tool_folder); d=$(KORVANE_ISOLATION=off tool_folder)
  else
    d=$(KORVANE_ISOLATION=off tool_folder); c=$(tool_folder)
  fi
  echo "thumbnail_folder $((c / 1000)) $((d / 1000))"
done >>"$work/isolation-process.txt"

# 5. The tool's thumbnail against the other tools, whole process, 800 x 800:
# JPEG out against gm and the scaled-decode floor (djpeg alone), PNG out
# against gdk-pixbuf-thumbnailer.
thumbnails() {
  local file="$1" label="$2"
  for ((r = 0; r < rounds; r++)); do
    local t0 t1 t2 t3 t4 t5
    rm -rf "$work/tj" "$work/tp"
    t0=$(now); "$bin/korvane" thumbnail -s 800x800 --format jpeg -o "$work/tj" "$file" >/dev/null
    t1=$(now); gm convert -size 800x800 "$file" -thumbnail 800x800 "$work/gm.jpg"
    t2=$(now); djpeg -scale 1/4 "$file" >/dev/null
    t3=$(now); "$bin/korvane" thumbnail -s 800x800 -o "$work/tp" "$file" >/dev/null
    t4=$(now); gdk-pixbuf-thumbnailer -s 800 "$file" "$work/gdk.png"
    t5=$(now)
    echo "$label $(((t1 - t0) / 1000)) $(((t2 - t1) / 1000)) $(((t3 - t2) / 1000)) $(((t4 - t3) / 1000)) $(((t5 - t4) / 1000))"
  done
}
{ thumbnails "$detail" jpeg_detail; thumbnails "$smooth" jpeg_smooth; } >"$work/thumbnails.txt"

python3 - "$work" <<'PY'
import json, os, statistics, sys
work = sys.argv[1]
if os.path.exists(f"{work}/exports.json"):
  runs = {b["name"].split("/iterations")[0]: b for b in json.load(open(f"{work}/exports.json"))["benchmarks"]}
  print("\n== Exports against direct calls (ratio = ours / theirs)")
  print(f"{'pair':44} {'ours ms':>9} {'theirs ms':>9} {'ratio':>7}")
  for name, b in runs.items():
      print(f"{name:44} {b['ours_ms']:9.3f} {b['theirs_ms']:9.3f} {b['ratio']:7.4f}")

  print("\n== Fit into 800x800 + JPEG out, whole process, median ms of each round")
  rows = {}
  for line in open(f"{work}/outside.txt"):
      label, *t = line.split()
      rows.setdefault(label, []).append([int(x) / 1000 for x in t])
  print(f"{'file':12} {'ours':>8} {'vips':>8} {'gm':>8} {'ours/vips':>10} {'ours/gm':>8}")
  for label, r in rows.items():
      ours, vips, gm = (statistics.median(c) for c in zip(*r))
      print(f"{label:12} {ours:8.1f} {vips:8.1f} {gm:8.1f} {ours / vips:10.3f} {ours / gm:8.3f}")

  print("\n== Peak memory (max RSS over the baseline process)")
  peak = dict((k, int(v)) for k, v in (l.split() for l in open(f"{work}/peak.txt")))
  pixels = {"jpeg_detail": 6000 * 4000, "jpeg_smooth": 6000 * 4000, "png": 6000 * 4000, "raw": 1734 * 1156}
  for key, kb in peak.items():
      if key == "baseline":
          print(f"{'baseline':18} {kb / 1024:8.1f} MiB")
          continue
      extra = (kb - peak["baseline"]) * 1024
      source = pixels[key.split("_", 1)[1]]
      print(f"{key:18} {extra / 2**20:8.1f} MiB over baseline, {extra / source:5.2f} bytes per source pixel")

print("\n== Decoding in workers / in process (medians of alternating calls; added = isolated - in process)")
iso = json.load(open(f"{work}/isolation.json"))["benchmarks"]
print(f"{'case':34} {'isolated ms':>11} {'in proc ms':>10} {'added ms':>9} {'ratio':>7}")
for b in iso:
    name = b["name"].split("/iterations")[0].removesuffix("/manual_time")
    print(f"{name:34} {b['isolated_ms']:11.3f} {b['in_process_ms']:10.3f} {b['added_ms']:9.3f} {b['ratio']:7.3f}")
rows = {}
for line in open(f"{work}/isolation-process.txt"):
    label, *t = line.split()
    rows.setdefault(label, []).append([float(x) for x in t])
for label, unit in (("first_call", "ms, first load of a 128x128 PNG in a process"),
                    ("thumbnail_folder", "ms, korvane thumbnail -j 2 over 100 photos")):
    iso_t, off_t = (statistics.median(c) for c in zip(*rows[label]))
    print(f"{label:18} isolated {iso_t:9.1f}  in process {off_t:9.1f}  ratio {iso_t / off_t:6.3f}  ({unit})")

print("\n== korvane thumbnail, whole process, 800x800 (medians, ms)")
rows = {}
for line in open(f"{work}/thumbnails.txt"):
    label, *t = line.split()
    rows.setdefault(label, []).append([int(x) / 1000 for x in t])
print(f"{'file':12} {'ours jpg':>9} {'gm':>8} {'djpeg/4':>8} {'ours png':>9} {'gdk png':>8} {'jpg/gm':>7} {'jpg/floor':>9} {'png/gdk':>8}")
for label, r in rows.items():
    oj, gm, dj, op, gdk = (statistics.median(c) for c in zip(*r))
    print(f"{label:12} {oj:9.1f} {gm:8.1f} {dj:8.1f} {op:9.1f} {gdk:8.1f} {oj / gm:7.3f} {oj / dj:9.3f} {op / gdk:8.3f}")
PY

if ((!quick)); then
  for program in freeimage_bench libraw_bench wic_bench; do
    echo; echo "== $program"
    "$bin/$program"
  done
fi
