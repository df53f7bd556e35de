#!/bin/bash
# Two builds of romsift on the same flashers: each file is run by both, in a folder of its own
# holding only a hard link to it, with the tail "NAME fw.bin" (README's sample, flash.exe, also
# with the name in double quotes, without the output name and with a third word), and their
# standard output, standard error, status and the files they left must be identical.
#
#   LC_ALL=C bench/compare_builds.sh BEFORE AFTER CPUS FILE...
#
# CPUS is taskset's list, which sets the worker count of both. Prints one line per run and a
# tally; fails when any run differs. Nothing here is a test.
set -euo pipefail

if (($# < 4)); then
  echo "usage: $0 BEFORE AFTER CPUS FILE..." >&2
  exit 64
fi
before=$(realpath "$1")
after=$(realpath "$2")
cpus=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
same=0
different=0

# run BUILD FILE TAIL...: the run in $work/BUILD, its streams, status and files in $work/BUILD.txt.
run() {
  local build=$1 file=$2 binary
  shift 2
  binary=$before
  [[ $build == after ]] && binary=$after
  rm -rf "${work:?}/$build"
  mkdir "$work/$build"
  ln "$file" "$work/$build/$(basename "$file")"
  local status=0
  (cd "$work/$build" && taskset -c "$cpus" "$binary" "$@" >../"$build".out 2>../"$build".err \
    </dev/null) || status=$?
  rm "$work/$build/$(basename "$file")"
  {
    echo "status $status"
    (cd "$work/$build" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum)
    cat "$work/$build.out" "$work/$build.err"
  } >"$work/$build.txt"
}

for file in "$@"; do
  file=$(realpath "$file")
  name=$(basename "$file")
  tails=("$name fw.bin")
  [[ $name == flash.exe ]] && tails+=("\"$name\" fw.bin" "$name" "$name FW.BIN extra")
  for tail in "${tails[@]}"; do
    read -r -a words <<<"$tail"
    run before "$file" "${words[@]}"
    run after "$file" "${words[@]}"
    if cmp -s "$work/before.txt" "$work/after.txt"; then
      same=$((same + 1))
      echo "same: $tail ($(head -1 "$work/after.txt"))"
    else
      different=$((different + 1))
      echo "DIFFERENT: $tail"
      diff "$work/before.txt" "$work/after.txt" | head -10 || true
    fi
  done
done
echo "$same same, $different different"
((different == 0))
