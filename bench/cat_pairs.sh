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

here=$(dirname "$(realpath "$0")")
# shellcheck source=bench/pairs.sh
. "$here/pairs.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The output goes to /dev/null opened for writing (hyperfine's default null leaves cat nowhere to
# write).
pair_rounds "$romsift $source fw.bin" "cat $source" "$rounds" "$runs" 1 --output /dev/null
pair_summary | awk '{ printf "median romsift %.2f ms, cat %.2f ms, x cat %.3f (%.3f to %.3f)\n", $1, $2, $3, $4, $5 }'
