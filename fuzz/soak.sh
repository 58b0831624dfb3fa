#!/usr/bin/env bash
# The random soak (fuzz/soak.py) on the release and the sanitizer builds at once, each with a
# sound server of its own that is killed and started again now and then. Builds both first
# (installing what is missing). Failing runs are kept in fuzz/out/soak-release/ and
# fuzz/out/soak-sanitizer/. Exits 0 when no run failed.
#   fuzz/soak.sh [MINUTES]    default 20
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-20}
tools/packages.sh pulseaudio python3
tools/setup.sh
BUILD_DIR=build-asan tools/setup.sh -DCALC_SANITIZE=ON -DCALC_BENCH=OFF
rm -rf fuzz/out/soak-release fuzz/out/soak-sanitizer
python3 fuzz/soak.py --binary build/calculadora --minutes "$minutes" --seed 1 --server \
  --log fuzz/out/soak-release &
release=$!
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
  python3 fuzz/soak.py --binary build-asan/calculadora --minutes "$minutes" --seed 2 --server \
  --log fuzz/out/soak-sanitizer &
sanitizer=$!
trap 'kill "$release" "$sanitizer" 2>/dev/null' INT TERM
status=0
wait "$release" || status=1
wait "$sanitizer" || status=1
exit "$status"
