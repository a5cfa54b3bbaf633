#!/usr/bin/env bash
# Builds the benchmarks, measures everything in one run on the same inputs,
# and prints a ratio table. Usage: bench/run.sh [--quick]
#   --quick  skips the back ends' own benchmark programs (freeimage_bench,
#            libraw_bench, wic_bench); the exports, the outside tools and the
#            peak-memory figures always run.
# Environment: ROUNDS (outside-tool rounds, default 7), KORVANE_BENCH_ITERATIONS
# (iterations of each exports pair, default 5), BUILD_DIR (default build-bench).
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build-bench}"
rounds="${ROUNDS:-7}"
quick=0
[ "${1:-}" = "--quick" ] && quick=1

# The outside thumbnailers are measured against us; install what is missing.
need=()
command -v vipsthumbnail >/dev/null || need+=(libvips-tools)
command -v gm >/dev/null || need+=(graphicsmagick)
if ((${#need[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_BENCH=ON >/dev/null
targets=(exports_bench)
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

echo "== $(date -u '+%F %T') UTC, load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"

# 1. The exports against FreeImage and LibRaw, pairs in alternation.
"$bin/exports_bench" --benchmark_out="$work/exports.json" --benchmark_out_format=json

# 2. Whole-process time of fitting into 800 x 800 and writing a JPEG: us,
# vipsthumbnail and gm, one after the other in each round, same files.
now() { date +%s%N; }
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

python3 - "$work" <<'PY'
import json, statistics, sys
work = sys.argv[1]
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
PY

if ((!quick)); then
  for program in freeimage_bench libraw_bench wic_bench; do
    echo; echo "== $program"
    "$bin/$program"
  done
fi
