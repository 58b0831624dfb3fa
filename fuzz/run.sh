#!/usr/bin/env bash
# Builds the fuzzers with clang's libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# (CMake's CALC_FUZZ, in build-fuzz/, from the program's own library), and runs each for
# FUZZ_SECONDS (default 60); FUZZERS names the ones to run (default all of fuzz/*_fuzzer.cpp).
# Each first replays what is in fuzz/corpus/<name>/; what they find lands there, which the
# normal tests replay. Exits 0 when nothing was found, 1 when something was or a fuzzer failed
# to build, 2 when the fuzzers cannot be built here (no clang or no libFuzzer).
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang >/dev/null || ! command -v clang++ >/dev/null; then
  echo "fuzz/run.sh: clang and clang++ (with libFuzzer) are needed for the fuzzers; skipped" >&2
  exit 2
fi
seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD_DIR:-build-fuzz}
mkdir -p "$build"
log=$build/fuzz-build.log
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCALC_FUZZ=ON \
  -DCALC_TESTS=OFF -DCALC_BENCH=OFF >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
if ! grep -q "CALC_HAVE_LIBFUZZER:INTERNAL=1" "$build/CMakeCache.txt"; then
  grep "CALC_FUZZ:" "$log" >&2 || true
  echo "fuzz/run.sh: the fuzzers cannot be built here; skipped" >&2
  exit 2
fi
cmake --build "$build" --target fuzzers -j"${FUZZ_JOBS:-$(nproc)}" >>"$log" 2>&1 ||
  { tail -n 40 "$log" >&2; echo "fuzz/run.sh: the fuzzers did not build (log: $log)" >&2; exit 1; }
if [ -n "${FUZZERS:-}" ]; then
  read -r -a names <<<"$FUZZERS"
else
  names=()
  for source in fuzz/*_fuzzer.cpp; do
    name=$(basename "$source" .cpp)
    names+=("${name%_fuzzer}")
  done
fi
out=fuzz/out
mkdir -p "$out"
found=0
for name in "${names[@]}"; do
  mkdir -p "fuzz/corpus/$name" "$out/$name"
  echo "== $name: ${seconds}s"
  # New inputs go to the scratch corpus; the committed corpus is merged with only what adds
  # coverage, so it stays small. The fuzzer's own dictionary, where there is one, guides it.
  dict=()
  if [ -e "fuzz/$name.dict" ]; then
    dict=(-dict="fuzz/$name.dict")
  fi
  status=0
  "$build/fuzz/${name}_fuzzer" -max_total_time="$seconds" -max_len=512 -timeout=10 \
    "${dict[@]}" -artifact_prefix="$out/${name}-" "$out/$name" "fuzz/corpus/$name" \
    >"$out/$name.log" 2>&1 || status=$?
  # Executions, coverage and the corpus at the end.
  grep -E "^#[0-9]+[[:space:]]+DONE|^Done " "$out/$name.log" || tail -n 3 "$out/$name.log"
  "$build/fuzz/${name}_fuzzer" -merge=1 -artifact_prefix="$out/merge-${name}-" "fuzz/corpus/$name" \
    "$out/$name" >/dev/null 2>&1 || true
  moved=0
  for artifact in "$out/${name}"-crash-* "$out/${name}"-timeout-* "$out/${name}"-oom-* \
                  "$out/${name}"-leak-*; do
    if [ -e "$artifact" ]; then
      mv "$artifact" "fuzz/corpus/$name/"
      echo "found: $artifact"
      moved=1
    fi
  done
  if [ "$status" -ne 0 ] && [ "$moved" -eq 0 ]; then
    echo "$name: the fuzzer failed (status $status) with nothing found; its log: $out/$name.log"
    tail -n 20 "$out/$name.log"
    found=1
  fi
  found=$((found | moved))
done
exit "$found"
