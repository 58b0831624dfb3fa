#!/usr/bin/env bash
# Builds the calculator (installing what is missing) and starts it with the arguments given.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh
exec build/calculadora "$@"
