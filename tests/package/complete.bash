#!/usr/bin/env bash
# Prints what bash would offer for the command line given, typed up to its end, with bash
# completion loaded and the completion file named in COMPLETION loaded after it.
# Usage: COMPLETION=file complete.bash 'calculadora --dat'
source /usr/share/bash-completion/bash_completion
source "$COMPLETION"
# compopt only works inside a completion that bash itself started.
compopt() { :; }

COMP_LINE=$1
COMP_POINT=${#COMP_LINE}
read -r -a COMP_WORDS <<<"$COMP_LINE"
[[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
# bash breaks words at '=' (COMP_WORDBREAKS): "--date=19" is "--date" "=" "19".
last=${COMP_WORDS[-1]}
if [[ $last == --*=* ]]; then
  unset 'COMP_WORDS[-1]'
  COMP_WORDS+=("${last%%=*}" "=" "${last#*=}")
fi
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMPREPLY=()
_calculadora "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[*]}"
