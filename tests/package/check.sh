#!/usr/bin/env bash
# Builds the Debian package and checks it as a packager and a user would: lintian, then the
# package unpacked into a scratch root, and the program, its manual pages, its menu entry and its
# bash completion tried from there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/../.."

tools/packages.sh dpkg-dev lintian desktop-file-utils man-db groff bash-completion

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
check "desktop entry" desktop_entry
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
