#!/usr/bin/env bash
# Builds like ./test.sh, then measures the real program under a pseudo-terminal of 80 x 25 as a
# user runs it: with a sound server of its own (PulseAudio with a null sink, started here as the
# user in a private runtime directory and stopped at the end), with --mute, and, for the
# start-up, with no sound server at all. Prints two tables: the start-up (bench/startup_bench.c,
# beside a floor and an ncurses program), then the waiting states, memory, bytes and the engine
# benchmark (bench/terminal_bench.py). bench/README.md says how each is measured.
# Usage: ./bench.sh [--web] [--startup-runs N] [terminal_bench.py options: --idle-runs N ...]
#   --web   then also the page's figures: builds it (./web.sh --build-only), then node bench/web_bench.mjs
set -euo pipefail
cd "$(dirname "$0")"

web=false
args=()
for a in "$@"; do
  case "$a" in
    --web) web=true ;;
    *) args+=("$a") ;;
  esac
done
# The number of start-ups is the start-up bench's; the rest is terminal_bench.py's.
startup_runs=200
set -- ${args[@]+"${args[@]}"}
args=()
while (($#)); do
  case "$1" in
    --startup-runs=*) startup_runs=${1#*=} ;;
    --startup-runs)
      startup_runs=${2:?--startup-runs needs a number}
      shift
      ;;
    *) args+=("$1") ;;
  esac
  shift
done

tools/setup.sh
tools/packages.sh pulseaudio libncurses-dev
# The start-up bench and its two companions: plain C, built here with the warnings of the rest.
startup=build/bench-startup
mkdir -p "$startup"
warnings=(-Wall -Wextra -Wpedantic -Wshadow -Wimplicit-fallthrough)
cc -O2 "${warnings[@]}" bench/startup_bench.c -o "$startup/startup_bench"
cc -O2 "${warnings[@]}" bench/startup_floor.c -o "$startup/startup_floor"
# shellcheck disable=SC2046 # pkg-config's words are separate arguments
cc -O2 "${warnings[@]}" bench/startup_curses.c -o "$startup/startup_curses" \
  $(pkg-config --cflags --libs ncursesw)

work=$(mktemp -d "${TMPDIR:-/tmp}/calc-bench.XXXXXX")
server_pid=
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stop_server EXIT
trap 'exit 130' INT TERM

# The server and the program find each other through these; nothing of the user's own session
# is touched: the server's HOME is the work directory, and the program reads a client
# configuration of its own (no autospawn, the server's cookie) instead of the user's.
mkdir -p "$work/runtime/pulse" "$work/home"
export XDG_RUNTIME_DIR="$work/runtime"
export PULSE_RUNTIME_PATH="$work/runtime/pulse"
export PULSE_CLIENTCONFIG="$work/client.conf"
printf 'autospawn = no\ncookie-file = %s\n' "$work/home/.config/pulse/cookie" >"$PULSE_CLIENTCONFIG"
unset PULSE_SERVER
HOME="$work/home" pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  -L module-null-sink -L "module-native-protocol-unix auth-anonymous=1" \
  --log-target=file:"$work/pulseaudio.log" &
server_pid=$!
for _ in $(seq 100); do
  [ -S "$PULSE_RUNTIME_PATH/native" ] && break
  sleep 0.05
done
if [ ! -S "$PULSE_RUNTIME_PATH/native" ]; then
  echo "The sound server did not start; its log:" >&2
  cat "$work/pulseaudio.log" >&2 || true
  exit 1
fi

# The runs with no sound server at all: a runtime directory with no server in it, and a client
# configuration that does not start one.
mkdir -p "$work/none/pulse"
printf 'autospawn = no\ncookie-file = %s\n' "$work/none/cookie" >"$work/none/client.conf"
"$startup/startup_bench" --runs "$startup_runs" --no-server-dir "$work/none" \
  --floor "$startup/startup_floor" --curses "$startup/startup_curses" \
  build/calculadora --date=2024-03-15
echo

python3 bench/terminal_bench.py build/calculadora build/calc_bench --server-pid "$server_pid" \
  ${args[@]+"${args[@]}"}

if $web; then
  ./web.sh --build-only
  if [ -z "${CHROMIUM:-}" ] && ! command -v chromium >/dev/null; then
    tools/packages.sh chromium
  fi
  # The reference column's DOS emulator, at the version in bench's own lock file: for the
  # benchmark only, never in the page or its tests.
  if [ ! -f bench/node_modules/.package-lock.json ] ||
    [ bench/package-lock.json -nt bench/node_modules/.package-lock.json ]; then
    (cd bench && npm ci --no-audit --no-fund --loglevel=error) >&2
  fi
  node bench/web_bench.mjs
fi
