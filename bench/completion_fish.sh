#!/usr/bin/env bash
# Times one file name completion in fish (`complete -C`) beside fish's own for `cat` of the same
# word, the commands taken in turn, round after round (bench/exec_interleaved): in a folder of
# SIZE short names (default 50000; one in ten a folder), for the empty word and for a letter that
# a tenth of the names start with, on both of kiv's file roads, a flag's value ("--file a") and a
# file reference ("--system @a").
#   bench/completion_fish.sh [script...]
# Each script is a fish completion script for kiv (another build's `kiv @completion fish`, or an
# older one with __APPNAME__ in it); without one, the built kiv's. Prints each median of ROUNDS
# (default 9) in seconds, its ratio to fish's own and the number of candidates.
set -euo pipefail
cd "$(dirname "$0")/.."
kiv=${KIV:-$PWD/build/kiv}
runner=$PWD/build/bench/exec_interleaved
[ -x "$runner" ] || cmake --build build --target exec_interleaved
size=${SIZE:-50000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/names" "$work/bin"
ln -s "$kiv" "$work/bin/kiv"
# Names "a0" to "j4999": each letter starts a tenth of them; those whose number ends in 0 are
# folders.
name() { local letters=abcdefghij; printf '%s%d\0' "${letters:$(($1 % 10)):1}" $(($1 / 10)); }
(cd "$work/names" &&
  for ((i = 0; i < size; i++)); do (((i / 10) % 10)) && name $i; done | xargs -0 touch &&
  for ((i = 0; i < size; i++)); do (((i / 10) % 10)) || name $i; done | xargs -0 mkdir)
scripts=("$@")
if ((${#scripts[@]} == 0)); then
  "$kiv" @completion fish >"$work/built.fish"
  scripts=("$work/built.fish")
fi

# Each command is a fish that loads a script (kiv's, in fish's own too) and completes one line.
commands=() names=() counts=()
n=0
for script in "${scripts[@]}"; do
  sed 's/__APPNAME__/kiv/g' "$script" >"$work/script-$n.fish"
  n=$((n + 1))
done
for word in '' a; do
  for road in "cat $word" "kiv files upload --file $word" "kiv messages create --system @$word"; do
    for ((i = 0; i < n; i++)); do
      [[ $road == cat* ]] && ((i > 0)) && continue
      file=$work/run-${#commands[@]}.fish
      printf "source '%s'\ncomplete -C '%s'\n" "$work/script-$i.fish" "$road" >"$file"
      commands+=("fish --no-config $file")
      counts+=("$(cd "$work/names" && PATH=$work/bin:$PATH fish --no-config "$file" | wc -l)")
      if [[ $road == cat* ]]; then names+=("fish's own: complete -C '$road'")
      else names+=("$(basename "${scripts[i]}"): complete -C '$road'"); fi
    done
  done
done
(cd "$work/names" && PATH=$work/bin:$PATH "$runner" "${ROUNDS:-9}" "${commands[@]}") >"$work/times"
python3 - "$work/times" "${#names[@]}" "${names[@]}" "${counts[@]}" <<'PY'
import sys
times = [float(line.split()[0]) / 1000 for line in open(sys.argv[1])]
n = int(sys.argv[2])
own = None
for name, t, count in zip(sys.argv[3:3 + n], times, sys.argv[3 + n:]):
    if name.startswith("fish's own"):
        own = t
    print("%-70s %7.3f s  %5.2f times fish's own  %6s candidates" % (name, t, t / own, count))
PY
