#!/usr/bin/env bash
# Times one Tab on a file reference: the bash completion function run as readline runs it, in a
# folder of files, one of folders and one of both, of each size, on the road outside quotes ("@f")
# and inside a quote the user opened ("\"@f"); then, in the largest folder of files, for every
# name, for a typed start that a ninth of the names share, and with FIGNORE set; then, in folders
# of each size whose folders differ only in case (with completion-ignore-case on) and whose files
# are named "a;N" and "a&N" (each name's quoting starts alike: "a\"), for every name.
#   bench/completion_tab.sh [script...]
# Each script is a bash completion script for kiv (another build's `kiv @completion bash`, or
# an older one with __APPNAME__ in it); without one, the built kiv's. SIZES (default "5000 6250
# 50000") sets the folders' sizes. Prints the median of five runs in seconds per script and road.
set -euo pipefail
cd "$(dirname "$0")/.."
kiv=${KIV:-$PWD/build/kiv}
read -r -a sizes <<<"${SIZES:-5000 6250 50000}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
largest=0
for size in "${sizes[@]}"; do
  mkdir "$work/files-$size" "$work/folders-$size"
  (cd "$work/files-$size" && for ((i = 0; i < size; i++)); do printf '%s\0' "file $i.txt"; done |
    xargs -0 touch && mkdir "file folder")
  (cd "$work/folders-$size" && for ((i = 0; i < size; i++)); do printf '%s\0' "folder $i"; done |
    xargs -0 mkdir)
  # Half and half: each folder is found among the other names.
  mkdir "$work/mixed-$size"
  (cd "$work/mixed-$size" && for ((i = 0; i < size; i += 2)); do printf '%s\0' "file $i.txt"; done |
    xargs -0 touch && for ((i = 1; i < size; i += 2)); do printf '%s\0' "folder $i"; done |
    xargs -0 mkdir)
  # Folders alike but for case: the bits of i spell the case of 16 letters.
  mkdir "$work/cased-$size"
  (cd "$work/cased-$size" && for ((i = 0; i < size; i++)); do
    name=''
    for ((b = 0; b < 16; b++)); do if (((i >> b) & 1)); then name+=A; else name+=a; fi; done
    printf '%s\0' "$name"
  done | xargs -0 mkdir)
  mkdir "$work/quoted-$size"
  (cd "$work/quoted-$size" && for ((i = 0; i < size; i += 2)); do
    printf '%s\0' "a;$i" "a&$((i + 1))"
  done | xargs -0 touch)
  ((size <= largest)) || largest=$size
done
scripts=("$@")
if ((${#scripts[@]} == 0)); then
  "$kiv" @completion bash >"$work/built.bash"
  scripts=("$work/built.bash")
fi

# tab <script> <folder> <run> [fold]: the median of five Tabs, and the number of replies; with
# fold, completion-ignore-case is on.
tab() {
  local typed=${3#FIGNORE=.o } fignore
  fignore=${3%"$typed"} fignore=${fignore#FIGNORE=} fignore=${fignore% }
  (cd "$2" && FIGNORE=$fignore FOLD=${4-} bash --norc --noprofile -c '
    if [[ -n $FOLD ]]; then bind "set completion-ignore-case on" 2>/dev/null; fi
    source "$1"
    COMP_WORDBREAKS=${COMP_WORDBREAKS//@}
    line="kiv messages create --system $2"
    for run in 1 2 3 4 5; do
      COMP_LINE=$line COMP_POINT=${#line} COMP_WORDS=(kiv messages create --system "$2")
      COMP_CWORD=4 COMPREPLY=()
      started=$EPOCHREALTIME
      __kiv_bash_autocomplete kiv "${2#\"}" --system
      echo "$EPOCHREALTIME - $started ${#COMPREPLY[@]}"
    done' bench "$1" "$typed") | awk '{ print $1 - $3, $4 }' | sort -n | sed -n 3p
}

for script in "${scripts[@]}"; do
  sed 's/__APPNAME__/kiv/g' "$script" >"$work/script.bash"
  for size in "${sizes[@]}"; do
    for kind in files folders mixed; do
      for run in '@f' '"@f'; do
        printf '%-24s %-8s %6s  %-16s %8.3f s  %s replies\n' "$(basename "$script")" "$kind" \
          "$size" "$run" $(tab "$work/script.bash" "$work/$kind-$size" "$run")
      done
    done
  done
  for run in '@' '"@' '@file\ 1' '"@file 1' 'FIGNORE=.o @' 'FIGNORE=.o "@'; do
    printf '%-24s %-8s %6s  %-16s %8.3f s  %s replies\n' "$(basename "$script")" files \
      "$largest" "$run" $(tab "$work/script.bash" "$work/files-$largest" "$run")
  done
  for size in "${sizes[@]}"; do
    for run in '@a' '"@a'; do
      printf '%-24s %-8s %6s  %-16s %8.3f s  %s replies\n' "$(basename "$script")" cased \
        "$size" "$run" $(tab "$work/script.bash" "$work/cased-$size" "$run" fold)
      printf '%-24s %-8s %6s  %-16s %8.3f s  %s replies\n' "$(basename "$script")" quoted \
        "$size" "$run" $(tab "$work/script.bash" "$work/quoted-$size" "$run")
    done
  done
done
