#!/usr/bin/env bash
# Builds the fuzzers with clang's libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer, and
# runs each for FUZZ_SECONDS (default 60). What they find lands in fuzz/corpus/<name>/, which the
# normal tests replay.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
out=fuzz/out
mkdir -p "$out"
common=(platform/pc/machine.cpp platform/pc/bios.cpp platform/pc/dos.cpp platform/pc/mouse.cpp
        platform/pc/console.cpp platform/pc/cp437.cpp platform/headless/headless.cpp platform/pc/keyboard.cpp
        platform/terminal/terminal_input.cpp fuzz/checks.cpp)
flags=(-std=c++20 -O1 -g -I. -DCALC_VERSION='"fuzz"' -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
for name in input_parser read_line text_to_integer; do
  clang++ "${flags[@]}" "fuzz/${name}_fuzzer.cpp" "${common[@]}" -o "$out/${name}_fuzzer"
done
for name in input_parser read_line text_to_integer; do
  mkdir -p "fuzz/corpus/$name" "$out/$name"
  echo "== $name: ${seconds}s"
  # New inputs go to the scratch corpus; the committed corpus is merged with only what adds
  # coverage, so it stays small.
  "$out/${name}_fuzzer" -max_total_time="$seconds" -max_len=512 -timeout=10 \
    -artifact_prefix="$out/${name}-" "$out/$name" "fuzz/corpus/$name" 2>&1 | tail -n 3 || true
  "$out/${name}_fuzzer" -merge=1 "fuzz/corpus/$name" "$out/$name" >/dev/null 2>&1 || true
  for crash in "$out/${name}"-crash-* "$out/${name}"-timeout-*; do
    [ -e "$crash" ] && mv "$crash" "fuzz/corpus/$name/" && echo "found: $crash"
  done
done
