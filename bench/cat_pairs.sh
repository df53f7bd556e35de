#!/bin/sh
# romsift against cat on one source, in alternating pairs: each round times `cat FILE` and a run
# of romsift on FILE (no firmware in it: both scans walk every window) with hyperfine, the order
# swapped every round, and prints the medians and the median and range of the paired ratios
# romsift / cat.
#
#   taskset -c 8-11 bench/cat_pairs.sh build/release/romsift /tmp/big/random.bin [ROUNDS] [RUNS]
#
# Needs hyperfine. Nothing here is a test.
set -eu

if [ $# -lt 2 ]; then
  echo "usage: $0 ROMSIFT FILE [ROUNDS] [RUNS]" >&2
  exit 64
fi
romsift=$(realpath "$1")
source=$(realpath "$2")
rounds=${3:-11}
runs=${4:-5}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

round=1
: >pairs
while [ "$round" -le "$rounds" ]; do
  r="$romsift $source fw.bin"
  c="cat $source"
  if [ $((round % 2)) -eq 1 ]; then
    set -- "$r" "$c"
  else
    set -- "$c" "$r"
  fi
  # Exit status 1 is the verdict "nothing found", so failures are ignored; the output goes to
  # /dev/null opened for writing (hyperfine's default null leaves cat nowhere to write).
  if ! hyperfine -N -i --output /dev/null --warmup 1 --runs "$runs" --style none --export-csv round.csv "$1" "$2" \
    >/dev/null 2>hyperfine.err; then
    cat hyperfine.err >&2
    exit 1
  fi
  # The median column (the fourth, in seconds) of each command, in the order given.
  m1=$(awk -F, 'NR == 2 { print $4 }' round.csv)
  m2=$(awk -F, 'NR == 3 { print $4 }' round.csv)
  if [ "$1" = "$r" ]; then
    mr=$m1 mc=$m2
  else
    mr=$m2 mc=$m1
  fi
  echo "$mr $mc" >>pairs
  round=$((round + 1))
done

sort -n -k1,1 pairs | awk '{ f[NR] = $1 } END { printf "median romsift %.2f ms", f[int((NR + 1) / 2)] * 1000 }'
sort -n -k2,2 pairs | awk '{ s[NR] = $2 } END { printf ", cat %.2f ms", s[int((NR + 1) / 2)] * 1000 }'
awk '{ print $1 / $2 }' pairs | sort -n |
  awk '{ r[NR] = $1 } END { printf ", x cat %.3f (%.3f to %.3f)\n", r[int((NR + 1) / 2)], r[1], r[NR] }'
