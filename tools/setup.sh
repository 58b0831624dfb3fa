#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, then configures and builds into build/.
# Usage: tools/setup.sh [extra cmake arguments...]
#   PACKAGE_SET=program  install only what building and running the program needs; the tests
#                        are then built only if their packages happen to be there (default: all,
#                        the tests' and the benchmarks' packages too, and the tests must build)
#   BUILD_DIR=dir        build there instead of build/
#   BUILD_TARGET=name    build only that target and what it links (default: everything)
#   BUILD_LOG=file       cmake's output goes to that file, shown only when the build fails
set -euo pipefail
cd "$(dirname "$0")/.."

program_packages=(cmake g++ make pkg-config libsdl2-dev libpulse-dev)
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev tmux screen asciinema)
case "${PACKAGE_SET:-all}" in
  program)
    tools/packages.sh "${program_packages[@]}"
    tests=AUTO
    ;;
  all)
    tools/packages.sh "${program_packages[@]}" "${test_packages[@]}"
    tests=ON
    ;;
  *)
    echo "tools/setup.sh: PACKAGE_SET is program or all, not '$PACKAGE_SET'" >&2
    exit 2
    ;;
esac

build=${BUILD_DIR:-build}
log=${BUILD_LOG:-}
if [ -n "$log" ]; then
  mkdir -p "$(dirname "$log")"
  : >"$log"
fi
step() {
  if [ -z "$log" ]; then
    "$@" >&2
  elif ! "$@" >>"$log" 2>&1; then
    echo "The build failed; its log ($log):" >&2
    cat "$log" >&2
    exit 1
  fi
}
step cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCALC_TESTS="$tests" "$@"
step cmake --build "$build" -j"$(nproc)" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
