#!/usr/bin/env bash
# Builds like ./run.sh, then measures the real program under a pseudo-terminal of 80 x 25 and
# runs the engine benchmark. Prints one table.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh
python3 bench/terminal_bench.py build/calculadora build/calc_bench "$@"
