#!/usr/bin/env bash
# Builds the calculator alone (installing what is missing) and starts it with the arguments given.
# On a day the program refuses, when no date was given, says afterwards which one to give.
set -euo pipefail
cd "$(dirname "$0")"
if [ ! -x build/calculadora ]; then
  echo "Building the calculator (its log: build/build.log)..." >&2
fi
PACKAGE_SET=program BUILD_TARGET=calculadora BUILD_LOG=build/build.log tools/setup.sh

# The days the program refuses, as it reads them from the clock (app/environment.cpp). Read
# before it starts, as it does.
today=$(date +%F)
refused=false
case "${today:5}" in
  01-19 | 02-14 | 08-15 | 09-29 | 10-12 | 10-28 | 12-25) refused=true ;;
esac
for arg in "$@"; do
  case "$arg" in
    # A date of the user's own, or no run at all: help and version, or a version of DOS that
    # is refused before the date is looked at.
    --date=* | --help | --version | --dos-version=4.* | --dos-version=6.*) refused=false ;;
  esac
done

# The program cannot take this shell's place (exec), since the hint comes after it: it runs as a
# child, in the terminal's foreground process group as before, so that it reads the keys and
# gets the terminal's own signals. Started with &, a child would have SIGINT and SIGQUIT
# ignored: they are set back first. A signal sent to this script is handed on to the program,
# and the script goes on waiting for its status. A stop request (SIGTSTP) stops both: the
# program gives the terminal back and stops itself, and this script stops so that the shell sees
# the job stopped; the shell's SIGCONT to the job (fg) then goes on with both. The script stops
# only once the program has: stopped first, it would have the shell take the terminal while the
# program still gives it back, and the program would stop again for that after fg.
program=
interrupted=false
forward() {
  interrupted=true
  if [ -n "$program" ]; then
    kill -s "$1" "$program" 2>/dev/null || true
  fi
}
for sig in TERM HUP INT QUIT; do
  trap "forward $sig" "$sig"
done
stopped() {
  local stat
  { read -r stat <"/proc/$program/stat"; } 2>/dev/null || return 1
  stat=${stat##*) }
  [[ ${stat%% *} == [Tt] ]]
}
# A trap's status must be 0 (set -e), and a bare return in a trap gives the status from before.
suspend() {
  forward TSTP
  [ -n "$program" ] || return 0
  # Bounded: a program that does not stop keeps this script running too.
  for _ in $(seq 200); do
    if stopped; then
      kill -s STOP $$
      return 0
    fi
    [ -e "/proc/$program" ] || return 0
    sleep 0.01
  done
  return 0
}
trap suspend TSTP
(
  trap - INT QUIT
  exec build/calculadora "$@"
) <&0 &
program=$!
while true; do
  interrupted=false
  status=0
  wait "$program" || status=$?
  $interrupted || break
done
trap - TERM HUP INT QUIT TSTP

if $refused && [ "$status" -eq 0 ]; then
  yesterday=$(date -d "$today -1 day" +%F)
  printf 'El programa rechaza el día de hoy; pruebe: %s' "$0" >&2
  printf ' %q' "$@" "--date=$yesterday" >&2
  printf '\n' >&2
fi
exit "$status"
