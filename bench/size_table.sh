#!/bin/sh
# romsift against cat at each size, in alternating pairs (bench/pairs.sh): one line per file with
# the medians and the median and range of the paired ratios romsift / cat. With --cold, the
# file's pages are dropped from the page cache before every run of either command (read back
# from disk); otherwise the file is read from the page cache.
#
#   LC_ALL=C taskset -c 8-11 bench/size_table.sh [--cold] build/release/romsift ROUNDS RUNS FILE...
#
# Needs hyperfine and python3 (for posix_fadvise). Nothing here is a test.
set -eu

cold=
if [ "${1:-}" = --cold ]; then
  cold=1
  shift
fi
if [ $# -lt 4 ]; then
  echo "usage: $0 [--cold] ROMSIFT ROUNDS RUNS FILE..." >&2
  exit 64
fi
built=$(realpath "$1")
rounds=$2
runs=$3
shift 3

here=$(dirname "$(realpath "$0")")
# shellcheck source=bench/pairs.sh
. "$here/pairs.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
romsift=$work/romsift
cp "$built" "$romsift"

for file in "$@"; do
  source=$(realpath "$file")
  if [ -n "$cold" ]; then
    drop="python3 -c 'import os; f = os.open(\"$source\", os.O_RDONLY); os.posix_fadvise(f, 0, 0, os.POSIX_FADV_DONTNEED)'"
    pair_rounds "$romsift $source fw.bin" "cat $source" "$rounds" "$runs" 0 \
      --output /dev/null --prepare "$drop"
  else
    pair_rounds "$romsift $source fw.bin" "cat $source" "$rounds" "$runs" 1 --output /dev/null
  fi
  pair_summary | awk -v f="$(basename "$source")" -v s="$(stat -c %s "$source")" \
    '{ printf "%-28s %12d bytes  romsift %9.2f ms  cat %9.2f ms  x cat %.3f (%.3f to %.3f)\n", f, s, $1, $2, $3, $4, $5 }'
done
