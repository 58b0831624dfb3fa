#!/usr/bin/env bash
# Builds like ./run.sh, then measures the real program under a pseudo-terminal of 80 x 25 as a
# user runs it: with a sound server of its own (PulseAudio with a null sink, started here as the
# user in a private runtime directory and stopped at the end), with --mute, and with no sound
# server at all. Then runs the engine benchmark. Prints one table.
# Usage: ./bench.sh [--web] [terminal_bench.py options: --startup-runs N --idle-runs N ...]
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

tools/setup.sh
if [ -x tools/packages.sh ]; then
  tools/packages.sh pulseaudio
elif ! command -v pulseaudio >/dev/null; then
  echo "Missing packages. Install them with:" >&2
  echo "  sudo apt-get install pulseaudio" >&2
  exit 1
fi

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

python3 bench/terminal_bench.py build/calculadora build/calc_bench --server-pid "$server_pid" \
  --no-server-dir "$work/none" ${args[@]+"${args[@]}"}

if $web; then
  ./web.sh --build-only
  if [ -z "${CHROMIUM:-}" ] && ! command -v chromium >/dev/null; then
    tools/packages.sh chromium
  fi
  node bench/web_bench.mjs
fi
