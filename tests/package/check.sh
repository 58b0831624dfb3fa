#!/usr/bin/env bash
# Builds the Debian package and checks it as a packager and a user would: lintian, then the
# package unpacked into a scratch root, and the program, its manual pages, its menu entry and its
# bash completion tried from there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/../.."

tools/packages.sh dpkg-dev lintian desktop-file-utils man-db groff bash-completion xvfb xterm xdotool

deb=$(./package.sh)
version=$(dpkg-deb -f "$deb" Version)
upstream=${version%-*}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch/root"
root=$scratch/root
export LC_ALL=C.UTF-8 MANWIDTH=80

passed=0
failed=0
# check NAME COMMAND...: runs the command; its output is shown only when it fails.
check() {
  local name=$1 out
  shift
  if out=$("$@" 2>&1); then
    echo "ok    $name"
    passed=$((passed + 1))
  else
    echo "FAIL  $name"
    printf '%s\n' "$out" | sed 's/^/      /'
    failed=$((failed + 1))
  fi
}

# Only an error fails; the warnings and notes left are shown below the check whatever it gave.
lintian_clean() {
  lintian --fail-on error --display-info --pedantic "$deb" >"$scratch/lintian.txt" 2>&1 ||
    { cat "$scratch/lintian.txt"; return 1; }
}

only_under_usr() {
  local outside
  outside=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v -e '^\./$' -e '^\./usr/' || true)
  [ -z "$outside" ] || { echo "outside /usr: $outside"; return 1; }
}

relations() {
  local depends recommends
  depends=$(dpkg-deb -f "$deb" Depends)
  recommends=$(dpkg-deb -f "$deb" Recommends)
  echo "Depends: $depends"
  echo "Recommends: $recommends"
  [[ $depends == *libc6* && $depends == *libstdc++6* ]] || return 1
  # The sound libraries, opened at run time, are named in one of the two.
  [[ "$depends, $recommends" == *libpulse0* && "$depends, $recommends" == *libsdl2-2.0-0* ]]
}

installed_version() {
  local text
  text=$("$root/usr/bin/calculadora" --version)
  echo "$text"
  [ "$(sed -n 1p <<<"$text")" = "calculadora $upstream" ] && [[ $text == *"Licencia MIT"* ]]
}

# man_page FILE HEADING: man renders it with no warning at all, nor does groff -ww on its own,
# and the page shows its heading and the package's version.
man_page() {
  local page=$root/$1 heading=$2 text warnings
  [ -f "$page" ] || { echo "missing $1"; return 1; }
  warnings=$( { man --warnings=all -E UTF-8 -l "$page" >"$scratch/page.txt"; } 2>&1)
  warnings+=$( { zcat "$page" | groff -ww -man -Tutf8 >/dev/null; } 2>&1)
  [ -z "$warnings" ] || { echo "$warnings"; return 1; }
  text=$(cat "$scratch/page.txt")
  [[ $text == *"$heading"* ]] || { echo "no $heading in:"; echo "$text"; return 1; }
  [[ $text == *"calculadora $upstream"* ]] || { echo "no version $upstream in the footer"; return 1; }
}

desktop_entry() {
  local entry=$root/usr/share/applications/calculadora.desktop
  desktop-file-validate "$entry" || return 1
  # What the menu starts and shows must be in the package.
  local exec icon
  exec=$(sed -n 's/^Exec=//p' "$entry")
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -x "$root/usr/bin/${exec%% *}" ] || { echo "Exec=$exec is not in /usr/bin"; return 1; }
  [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] ||
    { echo "Icon=$icon is not in the hicolor theme"; return 1; }
  grep -qx 'Terminal=true' "$entry" || { echo "not started in a terminal"; return 1; }
}

# The entry's command, run in xterm as the menu runs it (here with a date and a script that
# leaves the menu at once): the window keeps the final screen and says so until a key is
# pressed, then closes. On a display of its own (Xvfb); skipped without xterm, Xvfb or xdotool.
entry_holds_the_window() {
  local tool
  for tool in Xvfb xterm xdotool; do
    command -v "$tool" >/dev/null || { echo "skipped: no $tool"; return 0; }
  done
  local exec display=:$((200 + $$ % 700)) log=$scratch/xterm.log xvfb xterm window
  exec=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/calculadora.desktop")
  Xvfb "$display" -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  # Bounded polls, every 50 ms, for what another process does in its own time.
  poll() {
    local _
    for _ in $(seq 200); do
      if "$@"; then return 0; fi
      sleep 0.05
    done
    return 1
  }
  local ok=0
  if poll env DISPLAY="$display" xdotool getmouselocation >/dev/null 2>&1; then
    # shellcheck disable=SC2086  # the entry's command is words
    DISPLAY=$display xterm -l -lf "$log" -geometry 80x25 -e env PATH="$root/usr/bin:$PATH" \
      LANG=C.UTF-8 $exec --date=2024-03-15 --mute --key-pace=0 --keys='{Esc}' 2>/dev/null &
    xterm=$!
    if ! poll grep -q "Pulse una tecla para cerrar la ventana" "$log" 2>/dev/null; then
      echo "no word of a key to close the window"; ok=1
    elif ! kill -0 "$xterm" 2>/dev/null || ! grep -aq "Tiempo Transcurrido" "$log"; then
      echo "the window did not keep the final screen"; ok=1
    else
      window=$(DISPLAY=$display xdotool search --pid "$xterm" | head -1)
      DISPLAY=$display xdotool windowfocus --sync "$window" key space
      if ! poll eval '! kill -0 "$xterm" 2>/dev/null'; then
        echo "the window stayed after a key"; ok=1
      fi
    fi
    kill "$xterm" 2>/dev/null || true
  else
    echo "Xvfb did not start"; ok=1
  fi
  kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  return "$ok"
}

# completes LINE EXPECTED: with the installed program first on PATH, as bash completion runs it
# to read the options.
completes() {
  local got
  mkdir -p "$scratch/cwd" && touch "$scratch/cwd/tune.wav" "$scratch/cwd/lesson.cast" "$scratch/cwd/notes.txt"
  got=$(cd "$scratch/cwd" && PATH="$root/usr/bin:$PATH" \
    COMPLETION="$root/usr/share/bash-completion/completions/calculadora" \
    bash --norc --noprofile "$here/complete.bash" "$1")
  [ "$got" = "$2" ] || { echo "'$1' gave '$got', expected '$2'"; return 1; }
}

check "lintian reports no error" lintian_clean
grep -v '^running with root' "$scratch/lintian.txt" | sed 's/^/      /' || true
check "every file under /usr" only_under_usr
check "dependencies from the binary" relations
check "installed calculadora --version" installed_version
check "English manual page" man_page usr/share/man/man1/calculadora.1.gz "EXIT STATUS"
check "Spanish manual page" man_page usr/share/man/es/man1/calculadora.1.gz "ESTADO DE SALIDA"
check "English manual page: reporting" man_page usr/share/man/man1/calculadora.1.gz "REPORTING BUGS"
check "Spanish manual page: reporting" man_page usr/share/man/es/man1/calculadora.1.gz "INFORMAR DE ERRORES"
check "desktop entry" desktop_entry
check "desktop entry keeps the window until a key" entry_holds_the_window
check "completion of --dat" completes "calculadora --dat" "--date="
check "completion after another option" completes "calculadora --mute --he" "--heap= --help"
check "completion of a recording's file" completes "calculadora --speaker-wav=" "tune.wav"
check "completion of the date" completes "calculadora --date=" "$(date +%Y-%m-%d)"
check "completion of --key" completes "calculadora --key" "--keys= --key-pace="
check "completion of the pace" completes "calculadora --key-pace=" "150"
check "completion of --reg" completes "calculadora --reg" "--registers"
check "completion of a screen recording's file" completes "calculadora --record=" "lesson.cast"

echo "package checks: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
