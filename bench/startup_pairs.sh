#!/bin/sh
# The cost of a tiny run of two builds of romsift, in alternating pairs: each round times both
# on the same 100-byte source (no firmware: the whole run, banner to verdict), the order swapped
# every round, and prints the medians and the median of the paired ratios FIRST / SECOND. Both
# run as copies made in the work folder, so that their pages are in one state whatever wrote
# their files.
#
#   taskset -c 12,13 bench/startup_pairs.sh build/static/romsift build/release/romsift [ROUNDS]
#
# Needs hyperfine. Nothing here is a test.
set -eu

if [ $# -lt 2 ]; then
  echo "usage: $0 FIRST_BINARY SECOND_BINARY [ROUNDS]" >&2
  exit 64
fi
first_built=$(realpath "$1")
second_built=$(realpath "$2")
rounds=${3:-15}
runs=200

here=$(dirname "$(realpath "$0")")
# shellcheck source=bench/pairs.sh
. "$here/pairs.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
first=$work/first
second=$work/second
cp "$first_built" "$first"
cp "$second_built" "$second"
# 100 bytes that hold no pattern the searches know.
awk 'BEGIN { for (i = 0; i < 100; i++) printf "%c", 65 + i % 26 }' >fw.exe

pair_rounds "$first fw.exe fw.bin" "$second fw.exe fw.bin" "$rounds" "$runs" 20
awk '{ printf "round %2d: first %.3f ms, second %.3f ms, ratio %.3f\n", NR, $1 * 1000, $2 * 1000, $1 / $2 }' pairs
pair_summary | awk '{ printf "median first  %.3f ms\nmedian second %.3f ms\n", $1, $2
  printf "median of paired ratios first / second: %.3f (%.3f to %.3f)\n", $3, $4, $5 }'
