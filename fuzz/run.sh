#!/usr/bin/env bash
# Builds the fuzzers with clang's libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer, and
# runs each for FUZZ_SECONDS (default 60); FUZZERS names the ones to run (default all). What they
# find lands in fuzz/corpus/<name>/, which the normal tests replay. Exits 0 when nothing was
# found, 1 when something was, 2 when the fuzzers cannot be built (no clang++).
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang++ >/dev/null; then
  echo "fuzz/run.sh: clang++ (with libFuzzer) is needed to build the fuzzers" >&2
  exit 2
fi
seconds=${FUZZ_SECONDS:-60}
names=(${FUZZERS:-input_parser read_line text_to_integer options})
out=fuzz/out
mkdir -p "$out"
common=(platform/pc/machine.cpp platform/pc/bios.cpp platform/pc/dos.cpp platform/pc/mouse.cpp
        platform/pc/console.cpp platform/pc/cp437.cpp platform/headless/headless.cpp platform/pc/keyboard.cpp
        platform/pc/options.cpp platform/terminal/terminal_input.cpp fuzz/checks.cpp)
flags=(-std=c++20 -O1 -g -I. -DCALC_VERSION='"fuzz"' -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
for name in "${names[@]}"; do
  clang++ "${flags[@]}" "fuzz/${name}_fuzzer.cpp" "${common[@]}" -o "$out/${name}_fuzzer"
done
found=0
for name in "${names[@]}"; do
  mkdir -p "fuzz/corpus/$name" "$out/$name"
  echo "== $name: ${seconds}s"
  # New inputs go to the scratch corpus; the committed corpus is merged with only what adds
  # coverage, so it stays small.
  "$out/${name}_fuzzer" -max_total_time="$seconds" -max_len=512 -timeout=10 \
    -artifact_prefix="$out/${name}-" "$out/$name" "fuzz/corpus/$name" 2>&1 | tail -n 3 || true
  "$out/${name}_fuzzer" -merge=1 "fuzz/corpus/$name" "$out/$name" >/dev/null 2>&1 || true
  for artifact in "$out/${name}"-crash-* "$out/${name}"-timeout-* "$out/${name}"-oom-* \
                  "$out/${name}"-leak-*; do
    if [ -e "$artifact" ]; then
      mv "$artifact" "fuzz/corpus/$name/"
      echo "found: $artifact"
      found=1
    fi
  done
done
exit "$found"
