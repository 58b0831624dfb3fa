#!/usr/bin/env bash
# Builds the calculator alone (installing what is missing) and starts it with the arguments given.
set -euo pipefail
cd "$(dirname "$0")"
BUILD_TARGET=calculadora tools/setup.sh
exec build/calculadora "$@"
