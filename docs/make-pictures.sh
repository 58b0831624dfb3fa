#!/usr/bin/env bash
# Makes the pictures of the program's screens in docs/ anew: the calculator runs on the headless
# machine to each screen, tools/screen_page.cpp writes its video memory as an HTML page
# (docs/NAME.html), and headless Chromium takes a screenshot of the page at the screen's size
# (docs/NAME.png).
#   menu    the main menu
#   trace   a sum with the window of its internal operations
#   registers  a difference with its trace window and the registers view beside the screen
# The suite checks that the pages are those of today's screens (DocsPicture.*): when a screen
# changes, run this and commit the pages and the pictures with the change.
#   CHROMIUM=path   the browser to use (default: chromium on PATH, installed when missing)
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGE_SET=program BUILD_TARGET=calc_screen_page BUILD_LOG=build/pictures.log tools/setup.sh
tools/packages.sh fonts-dejavu-core
if [ -z "${CHROMIUM:-}" ]; then
  if ! command -v chromium >/dev/null; then
    tools/packages.sh chromium
  fi
  CHROMIUM=chromium
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/calc-pictures.XXXXXX")
trap 'rm -rf "$work"' EXIT
sandbox=()
if [ "$(id -u)" -eq 0 ]; then
  sandbox=(--no-sandbox)  # Chromium's sandbox cannot run as root
fi
# 80 x 25 cells of DejaVu Sans Mono at 24 px (tools/screen_page.cpp): 14.45 px by 28 px each.
# The registers view adds 2 + 38 cells to the right: 120 cells in all.
for screen in menu trace registers; do
  size=1156,700
  if [ "$screen" = registers ]; then
    size=1734,700
  fi
  build/calc_screen_page "$screen" "docs/$screen.html"
  "$CHROMIUM" --headless "${sandbox[@]}" --disable-gpu --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$work/profile-$screen" --hide-scrollbars --window-size="$size" \
    --screenshot="$work/$screen.png" "file://$PWD/docs/$screen.html" >"$work/chromium.log" 2>&1 || {
    cat "$work/chromium.log" >&2
    exit 1
  }
  if [ ! -s "$work/$screen.png" ]; then
    echo "Chromium wrote no picture of $screen; its output:" >&2
    cat "$work/chromium.log" >&2
    exit 1
  fi
  mv "$work/$screen.png" "docs/$screen.png"
  echo "docs/$screen.png" >&2
done
