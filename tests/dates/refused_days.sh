#!/usr/bin/env bash
# The suite again with the machine's clock on days the program refuses (it takes its date from
# the clock unless given one), so that no test passes or fails by the day it is run on.
# Usage: tests/dates/refused_days.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
tools/packages.sh faketime
# Only the wall clock moves: the tests' deadlines and the program's timer tick stay on the
# monotonic clock.
for day in "2027-01-19 10:00:00" "2027-12-25 10:00:00"; do
  echo "The suite with the clock on $day" >&2
  FAKETIME_DONT_FAKE_MONOTONIC=1 faketime "$day" \
    ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
done
