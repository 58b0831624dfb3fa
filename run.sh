#!/usr/bin/env bash
# Builds the calculator alone (installing what is missing) and starts it with the arguments given.
# The program takes this script's place and its name, so that what it says to give it after a
# refused day or DOS version is a command of this script.
set -euo pipefail
cd "$(dirname "$0")"
if [ ! -x build/calculadora ]; then
  echo "Building the calculator (its log: build/build.log)..." >&2
fi
PACKAGE_SET=program BUILD_TARGET=calculadora BUILD_LOG=build/build.log tools/setup.sh
exec -a "$0" build/calculadora "$@"
