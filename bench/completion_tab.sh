#!/usr/bin/env bash
# Times one Tab on a file reference in a folder of 50,000 files and a folder: the bash
# completion function run as readline runs it, on the road outside quotes ("@") and inside a
# quote the user opened ("\"@"), for every name and for a typed start that 1,111 names share,
# then for every name again with FIGNORE set.
#   bench/completion_tab.sh [script...]
# Each script is a bash completion script for kiv (another build's `kiv @completion bash`, or
# an older one with __APPNAME__ in it); without one, the built kiv's. Prints the median of five
# runs in seconds per script and road.
set -euo pipefail
cd "$(dirname "$0")/.."
kiv=${KIV:-$PWD/build/kiv}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/files"
(cd "$work/files" && for ((i = 0; i < 50000; i++)); do printf '%s\0' "file $i.txt"; done |
  xargs -0 touch && mkdir "file folder")
scripts=("$@")
if ((${#scripts[@]} == 0)); then
  "$kiv" @completion bash >"$work/built.bash"
  scripts=("$work/built.bash")
fi

for script in "${scripts[@]}"; do
  sed 's/__APPNAME__/kiv/g' "$script" >"$work/script.bash"
  for run in '@' '"@' '@file\ 1' '"@file 1' 'FIGNORE=.o @' 'FIGNORE=.o "@'; do
    typed=${run#FIGNORE=.o } fignore=${run%"$typed"}
    fignore=${fignore#FIGNORE=} fignore=${fignore% }
    times=$(cd "$work/files" && FIGNORE=$fignore bash --norc --noprofile -c '
      source "$1"
      COMP_WORDBREAKS=${COMP_WORDBREAKS//@}
      line="kiv messages create --system $2"
      for run in 1 2 3 4 5; do
        COMP_LINE=$line COMP_POINT=${#line} COMP_WORDS=(kiv messages create --system "$2")
        COMP_CWORD=4 COMPREPLY=()
        started=$EPOCHREALTIME
        __kiv_bash_autocomplete kiv "${2#\"}" --system
        echo "$EPOCHREALTIME - $started ${#COMPREPLY[@]}"
      done' bench "$work/script.bash" "$typed")
    median=$(awk '{ print $1 - $3, $4 }' <<<"$times" | sort -n | sed -n 3p)
    printf '%-28s %-16s %8.3f s  %s replies\n' "$(basename "$script")" "$run" $median
  done
done
