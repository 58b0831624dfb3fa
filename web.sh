#!/usr/bin/env bash
# Builds the calculator as a web page into build-web/site/ and serves it on this machine.
#   ./web.sh               build, then serve on http://127.0.0.1:8080/ (PORT=... for another)
#   ./web.sh --build-only  just build
set -euo pipefail
cd "$(dirname "$0")"

tools/packages.sh emscripten cmake ninja-build
# Debian's emscripten brings Debian's nodejs, which comes without npm; a Node.js from elsewhere
# brings its own npm, which Debian's package would conflict with. So npm only where it lacks.
if ! command -v node >/dev/null; then
  tools/packages.sh nodejs
fi
if ! command -v npm >/dev/null; then
  tools/packages.sh npm
fi

# The script's minifier and the compressor, and the browser driver and the accessibility checker
# of the tests and the benchmark, at the versions in the lock file. The page itself needs no
# package.
if [ ! -f web/node_modules/.package-lock.json ] ||
  [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
  (cd web && npm ci --no-audit --no-fund --loglevel=error) >&2
fi

# Debian's emscripten runs on the system's node; a node from elsewhere does not see the
# modules it needs (acorn) unless told where they are.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

if [ ! -f build-web/build.ninja ]; then
  emcmake cmake -S . -B build-web -G Ninja -DCMAKE_BUILD_TYPE=Release >&2
fi
cmake --build build-web -j4 >&2

if [ "${1:-}" = "--build-only" ]; then
  exit 0
fi
exec node web/serve.mjs build-web/site "${PORT:-8080}"
