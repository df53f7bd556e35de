#!/bin/sh
# Two builds of romsift on one flasher in alternating pairs, as README's sample is run: each round
# times both, the order swapped every round, writing the image into a file of their own (flushed
# and renamed over the last one) and then into /dev/null (no flush: the copy alone), and prints
# the medians and the median and range of the paired ratios FIRST / SECOND.
#
#   LC_ALL=C taskset -c 8-11 bench/sample_pairs.sh build/release/romsift OLD/romsift \
#     build/release/sample/flash.exe [ROUNDS] [RUNS]
#
# Needs hyperfine. Nothing here is a test.
set -eu

if [ $# -lt 3 ]; then
  echo "usage: $0 FIRST_BINARY SECOND_BINARY FLASHER [ROUNDS] [RUNS]" >&2
  exit 64
fi
first=$(realpath "$1")
second=$(realpath "$2")
flasher=$(realpath "$3")
rounds=${4:-21}
runs=${5:-30}

here=$(dirname "$(realpath "$0")")
# shellcheck source=bench/pairs.sh
. "$here/pairs.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

for output in file /dev/null; do
  if [ "$output" = file ]; then
    pair_rounds "$first $flasher first.bin" "$second $flasher second.bin" "$rounds" "$runs" 5
  else
    pair_rounds "$first $flasher /dev/null" "$second $flasher /dev/null" "$rounds" "$runs" 5
  fi
  pair_summary | awk -v output="$output" '{ printf "into %s: median first %.3f ms, second %.3f ms, first / second %.3f (%.3f to %.3f)\n", output, $1, $2, $3, $4, $5 }'
done
