#!/usr/bin/env bash
# What a program of the installed SDK costs to compile: installs a build into a temporary prefix,
# compiles each bench/compile/*.cc against it with the package's own flags (pkg-config, -O2) and
# prints the wall time and the compiler's peak memory, beside the goal of each case.
#   bench/compile.sh [BUILD_DIR]      default: build
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cmake --install "$build" --prefix "$out/prefix" >/dev/null
export PKG_CONFIG_PATH=$out/prefix/lib/pkgconfig
read -ra cflags <<<"$(pkg-config --cflags kiv)"
declare -A goal=([messages]="6 s, 600 MB" [client]="12 s, 800 MB")
for src in bench/compile/*.cc; do
  name=$(basename "$src" .cc)
  /usr/bin/time -f "%e %M" -o "$out/$name.time" \
    "${CXX:-g++}" -O2 "${cflags[@]}" -c "$src" -o "$out/$name.o"
  read -r secs kb <"$out/$name.time"
  printf "%-10s %6.1f s %6d MB   (goal %s)\n" "$name" "$secs" $((kb / 1024)) "${goal[$name]:-none}"
done
