#!/usr/bin/env bash
# Builds everything (installing what is missing) and runs the test suite, then again with the
# clock on two of the days the program refuses, then builds the Debian package and checks it,
# then builds the web page and tests it in headless Chromium, and its core in Firefox ESR and
# WebKitGTK.
#   ./test.sh           the whole suite
#   ./test.sh --fuzz    also a short run of each fuzzer (skipped, with a message, without clang)
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh ${CI:+-DCALC_WERROR=ON}
(cd build && ctest --output-on-failure -j"$(nproc)")
tests/dates/refused_days.sh build
tests/package/check.sh
tests/browser/run.sh
if [ "${1:-}" = "--fuzz" ]; then
  fuzz/run.sh || [ $? -eq 2 ]
fi
