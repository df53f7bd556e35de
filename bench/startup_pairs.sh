#!/bin/sh
# The cost of a tiny run of two builds of romsift, in alternating pairs: each round times both
# on the same 100-byte source (no firmware: the whole run, banner to verdict), the order swapped
# every round, and prints the medians and the median of the paired ratios FIRST / SECOND.
#
#   taskset -c 12,13 bench/startup_pairs.sh build/static/romsift build/release/romsift [ROUNDS]
#
# Needs hyperfine. Nothing here is a test.
set -eu

if [ $# -lt 2 ]; then
  echo "usage: $0 FIRST_BINARY SECOND_BINARY [ROUNDS]" >&2
  exit 64
fi
first=$(realpath "$1")
second=$(realpath "$2")
rounds=${3:-15}
runs=200

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# 100 bytes that hold no pattern the searches know.
awk 'BEGIN { for (i = 0; i < 100; i++) printf "%c", 65 + i % 26 }' >fw.exe

round=1
: >ratios
while [ "$round" -le "$rounds" ]; do
  if [ $((round % 2)) -eq 1 ]; then
    a=$first b=$second
  else
    a=$second b=$first
  fi
  # Exit status 1 is the verdict "nothing found", so failures are ignored.
  if ! hyperfine -N -i --warmup 20 --runs "$runs" --style none --export-csv round.csv \
    "$a fw.exe fw.bin" "$b fw.exe fw.bin" >/dev/null 2>hyperfine.err; then
    cat hyperfine.err >&2
    exit 1
  fi
  # The median column (seconds) of each command, in the order given to hyperfine.
  ma=$(awk -F, 'NR == 2 { print $4 }' round.csv)
  mb=$(awk -F, 'NR == 3 { print $4 }' round.csv)
  if [ "$a" = "$first" ]; then
    mf=$ma ms=$mb
  else
    mf=$mb ms=$ma
  fi
  awk -v f="$mf" -v s="$ms" -v r="$round" \
    'BEGIN { printf "round %2d: first %.3f ms, second %.3f ms, ratio %.3f\n", r, f * 1000, s * 1000, f / s }'
  echo "$mf $ms" >>ratios
  round=$((round + 1))
done

sort -n -k1,1 ratios | awk '{ f[NR] = $1 } END { printf "median first  %.3f ms\n", f[int((NR + 1) / 2)] * 1000 }'
sort -n -k2,2 ratios | awk '{ s[NR] = $2 } END { printf "median second %.3f ms\n", s[int((NR + 1) / 2)] * 1000 }'
awk '{ print $1 / $2 }' ratios | sort -n |
  awk '{ r[NR] = $1 } END { printf "median of paired ratios first / second: %.3f (%.3f to %.3f)\n", r[int((NR + 1) / 2)], r[1], r[NR] }'
