#!/usr/bin/env bash
# The page in a real browser: builds the site (./web.sh --build-only), then runs the cases in
# headless Chromium (CHROMIUM names one; otherwise Debian's, installed when missing). Prints
# "N passed, N failed"; exits non-zero when a case failed.
#   tests/browser/run.sh            build, then test build-web/site
#   tests/browser/run.sh --no-build test the site as it is
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ "${1:-}" != "--no-build" ]; then
  ./web.sh --build-only
fi
if [ -z "${CHROMIUM:-}" ] && ! command -v chromium >/dev/null; then
  tools/packages.sh chromium
fi
exec node tests/browser/run.mjs build-web/site
