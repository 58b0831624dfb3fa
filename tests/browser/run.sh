#!/usr/bin/env bash
# The page in a real browser: builds the site (./web.sh --build-only), then runs the cases in
# headless Chromium (CHROMIUM names one; otherwise Debian's), then the core cases in Chromium,
# Firefox ESR and WebKitGTK (tests/browser/core.mjs; FIREFOX, WEBKIT_DRIVER and MINIBROWSER name
# others). Debian's browsers are installed when missing. Each part prints "N passed, N failed";
# exits non-zero when a case failed.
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
# WebKitGTK's browser needs an X display: Xvfb gives it one of its own.
if [ -z "${FIREFOX:-}" ] && ! command -v firefox-esr >/dev/null; then
  tools/packages.sh firefox-esr
fi
if [ -z "${WEBKIT_DRIVER:-}" ] && ! command -v WebKitWebDriver >/dev/null; then
  tools/packages.sh webkit2gtk-driver
fi
if ! command -v Xvfb >/dev/null; then
  tools/packages.sh xvfb
fi
status=0
node tests/browser/run.mjs build-web/site || status=1
node tests/browser/core.mjs build-web/site || status=1
exit "$status"
