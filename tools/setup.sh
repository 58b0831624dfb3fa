#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, then configures and builds into build/.
# Usage: tools/setup.sh [extra cmake arguments...]
#   BUILD_DIR=dir       build there instead of build/
#   BUILD_TARGET=name   build only that target and what it links (default: everything)
set -euo pipefail
cd "$(dirname "$0")/.."

tools/packages.sh cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libsdl2-dev libpulse-dev \
  tmux screen asciinema

build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >&2
cmake --build "$build" -j"$(nproc)" ${BUILD_TARGET:+--target "$BUILD_TARGET"} >&2
