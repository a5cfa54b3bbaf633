#!/usr/bin/env bash
# Builds the fuzz harnesses (clang, in build-fuzz) and runs each for a bounded
# time, seeded from the corpus:
#
#   fuzz/run.sh [SECONDS] [--smoke] [--in-process]
#
# SECONDS per harness (default 300). --smoke seeds with one small file of each
# corpus folder instead of every file up to 512 KiB. The exports decode in
# worker processes, as they do for every caller: a decoder that crashes, hangs
# or leaks takes only its worker down, and any crash, hang or leak left is the
# calling process's own, so every one is a finding. --in-process decodes in
# the harness (KORVANE_ISOLATION=off) instead, so that libFuzzer's coverage
# reaches our back ends' own parsing; the corpus files known to crash or all
# but hang a dependency (dependency-faults.txt) are then left out of the seeds,
# and each crash is put down to our code or to a dependency by the first stack
# frame that is neither the sanitizers', the fuzzer's nor the C and C++
# runtimes'. Each harness runs in libFuzzer's fork mode, which goes on after a
# crash, a timeout or running out of memory. Findings land in
# build-fuzz/findings/ (summary.txt there); the corpus is only read. Exit
# status 1 when a finding is ours.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=300
smoke=0
isolated=1
for argument in "$@"; do
  case $argument in
    --smoke) smoke=1 ;;
    --in-process) isolated=0 ;;
    *) seconds=$argument ;;
  esac
done
findings=$root/build-fuzz/findings
harnesses=(fuzz_load_memory fuzz_load_stream fuzz_image_info fuzz_parsers)

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKORVANE_FUZZ=ON \
  -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_BENCH=OFF -DKORVANE_BUILD_PROGRAMS=OFF >/dev/null
# The worker program beside the harnesses: without it the exports would
# quietly decode in process.
cmake --build build-fuzz --target "${harnesses[@]}" korvane-worker
# The corpus the configuration checked (KORVANE_CORPUS_DIR).
corpus=$(sed -n 's/^KORVANE_CORPUS_DIR:PATH=//p' build-fuzz/CMakeCache.txt)

# A request for more than the sanitizer's allocator can give (terabytes, from
# a header's claimed size) is refused with null, as the C library refuses it,
# instead of ending the run: the dependencies check for that null.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:symbolize=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp
# A worker's step ends after 3 s: the three back ends' steps of one input stay
# well inside the harness's own limit, so that a timeout is a hang of the
# calling process.
fuzz_timeout=10
if ((isolated)); then
  unset KORVANE_ISOLATION
  export KORVANE_DECODE_TIMEOUT=3
  fuzz_timeout=30
else
  export KORVANE_ISOLATION=off
fi

# The seeds: corpus files; decoding in process, without those known to crash
# or all but hang a dependency.
rm -rf "$findings"
seeds=$findings/seeds
mkdir -p "$seeds"
known=""
((isolated)) || known=$(grep -v '^#' fuzz/dependency-faults.txt | cut -f1)
if ((smoke)); then
  pick() { find "$1" -maxdepth 1 -type f -size -32k ! -name '*.md' ! -name '*.txt' | sort | head -n 1; }
else
  pick() { find "$1" -maxdepth 1 -type f -size -513k ! -name '*.md' ! -name '*.txt' | sort; }
fi
while read -r folder; do
  while read -r file; do
    [ -n "$file" ] || continue
    relative=${file#"$corpus"/}
    [ -n "$known" ] && grep -qxF "$relative" <<<"$known" && continue
    cp "$file" "$seeds/$(echo "$relative" | tr '/' '_')"
  done < <(pick "$folder")
done < <(find "$corpus" -type d | sort)
where="in worker processes"
((isolated)) || where="in process"
echo "== fuzzing ${harnesses[*]}: ${seconds}s each, $(ls "$seeds" | wc -l) seeds, decoding $where =="


# The first frame of a report that belongs to neither the sanitizers nor the
# fuzzer nor the C and C++ runtimes.
first_frame() {
  grep -E '^ *#[0-9]+ 0x' "$1" |
    grep -vE ' in (fuzzer::|__sanitizer|__asan|__ubsan|__lsan|__interceptor|___interceptor|__interception|_start|__libc_start|abort|raise|__GI_|__assert|malloc|calloc|realloc|free|operator new|operator delete|__cxa_|std::terminate|__gnu_cxx::)' |
    grep -vE 'libclang_rt|compiler-rt|/libc\.so|/libstdc\+\+\.so|/libgcc_s\.so|/libm\.so' |
    grep -vE '[ (](nptl|sysdeps|stdlib|assert|malloc|string|libio|debug|posix|signal)/' |
    head -n 1 || true
}

summary=$findings/summary.txt
: >"$summary"
ours=0
for harness in "${harnesses[@]}"; do
  work=$findings/$harness
  mkdir -p "$work/corpus" "$work/artifacts"
  max_len=524288
  [ "$harness" = fuzz_parsers ] && max_len=8192
  (cd "$work" && "$root/build-fuzz/bin/$harness" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -timeout=$fuzz_timeout -rss_limit_mb=4096 -max_len=$max_len \
    -artifact_prefix="$work/artifacts/" "$work/corpus" "$seeds" >"$work/fuzz.log" 2>&1) || true
  echo "$harness: $(grep -E '^#[0-9]+: cov' "$work/fuzz.log" | tail -n 1 | sed 's/ dft_time.*//')"

  replayed=0
  for artifact in "$work"/artifacts/*; do
    [ -e "$artifact" ] || continue
    name=$(basename "$artifact")
    case $name in
      timeout-* | oom-* | slow-unit-*)
        # Decoding in workers, the calling process itself hung or grew.
        if ((isolated)) && [[ $name != slow-unit-* ]]; then
          ours=$((ours + 1))
          echo "$harness OURS $name: the calling process (decoding in workers)" >>"$summary"
        else
          echo "$harness resource $name" >>"$summary"
        fi
        continue
        ;;
    esac
    # A few replays a harness keep the run bounded; the rest are listed.
    if ((replayed >= 12)); then
      echo "$harness unreplayed $name" >>"$summary"
      continue
    fi
    replayed=$((replayed + 1))
    report=$artifact.report
    timeout 120 "$root/build-fuzz/bin/$harness" -runs=1 -rss_limit_mb=4096 -timeout=60 "$artifact" >"$report" 2>&1 || true
    frames=$(first_frame "$report")
    if grep -q 'runtime error:' "$report"; then
      frames=$(grep -m1 'runtime error:' "$report")
    fi
    if grep -q 'LeakSanitizer' "$report"; then
      # Each leak by where it was allocated.
      frames=$(awk '/^(Direct|Indirect) leak/{block=1; next} block && /^ *#[0-9]+ 0x/ && !/ in (malloc|calloc|realloc|operator new|__interceptor)/ && !/libclang_rt|compiler-rt|libstdc\+\+/ {print; block=0}' "$report")
    fi
    if [ -z "$frames" ]; then
      echo "$harness unreproduced $name" >>"$summary"
    elif ((isolated)) || grep -qF "$root/" <<<"$frames"; then
      ours=$((ours + 1))
      echo "$harness OURS $name: $(head -n 1 <<<"$frames" | sed 's/^ *//')" >>"$summary"
    else
      echo "$harness dependency $name: $(head -n 1 <<<"$frames" | sed 's/^ *//')" >>"$summary"
    fi
  done
done

echo "== findings (build-fuzz/findings/summary.txt) =="
if [ -s "$summary" ]; then
  cut -d' ' -f1,2 "$summary" | sort | uniq -c
  grep ' OURS ' "$summary" || true
else
  echo "none"
fi
if ((ours > 0)); then
  echo "$ours finding(s) in our code"
  exit 1
fi
echo "no finding in our code"
