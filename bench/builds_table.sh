#!/bin/sh
# Several builds of romsift against cat on each file, all in one alternating run: each round times
# `cat FILE` and every build on FILE with hyperfine, the order turned by one every round, and
# prints per build the median and range of its ratios to cat in the same round. Each build runs as
# a copy made in the work folder, so that all start from pages in one state.
#
#   LC_ALL=C taskset -c 11-14 bench/builds_table.sh ROUNDS RUNS "FILE..." BUILD...
#
# Needs hyperfine. Nothing here is a test.
set -eu

if [ $# -lt 4 ]; then
  echo "usage: $0 ROUNDS RUNS \"FILE...\" BUILD..." >&2
  exit 64
fi
rounds=$1
runs=$2
files=$3
shift 3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
n=0
for build in "$@"; do
  n=$((n + 1))
  cp "$(realpath "$build")" "$work/build$n"
  printf '%s\n' "$build" >"$work/name$n"
done
cd "$work"

for file in $files; do
  source=$(realpath "$file")
  : >medians
  round=0
  while [ "$round" -lt "$rounds" ]; do
    # cat is command 0, build k command k; the round starts at command round % (n + 1).
    set --
    k=0
    while [ "$k" -le "$n" ]; do
      c=$(((k + round) % (n + 1)))
      if [ "$c" -eq 0 ]; then set -- "$@" "cat $source"; else set -- "$@" "$work/build$c $source fw.bin"; fi
      k=$((k + 1))
    done
    if ! hyperfine -N -i --output /dev/null --warmup 5 --runs "$runs" --style none \
      --export-csv round.csv "$@" >/dev/null 2>hyperfine.err; then
      cat hyperfine.err >&2
      exit 1
    fi
    # "round command median" with cat as command 0.
    awk -F, -v r="$round" -v w="$work/build" 'NR > 1 {
      split($1, word, " "); c = word[1] == "cat" ? 0 : substr(word[1], length(w) + 1)
      print r, c, $4 }' round.csv >>medians
    round=$((round + 1))
  done
  echo "$(basename "$source") ($(stat -c %s "$source") bytes), cat $(awk '$2 == 0 { print $3 * 1000 }' medians |
    sort -n | awk '{ v[NR] = $1 } END { printf "%.2f", v[int((NR + 1) / 2)] }') ms:"
  k=1
  while [ "$k" -le "$n" ]; do
    build=$(cat "name$k")
    awk -v k="$k" '$2 == 0 { cat[$1] = $3 } $2 == k { mine[$1] = $3 }
      END { for (r in mine) print mine[r] / cat[r] }' medians | sort -n |
      awk -v b="$build" '{ v[NR] = $1 } END {
        printf "  %-44s x cat %.3f (%.3f to %.3f)\n", b, v[int((NR + 1) / 2)], v[1], v[NR] }'
    k=$((k + 1))
  done
done
