#!/usr/bin/env bash
# The floors of docs/ARCHITECTURE.md: a file under src/ includes files of its own folder and of
# the folders on the floors below it, never one beside it or above it (typed may include benq,
# the one search that another hands over to). Every "..." include is checked; a name without a
# folder is the file's own folder. Fails, naming each offending line, when one breaks the rule.
#   .ci/floors.sh [SOURCE_DIR]   (default: src/ of this repository)
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
src=${1:-src}

declare -A floor=([frontend]=5 [generic]=4 [typed]=4 [benq]=4 [run]=3 [services]=2 [common]=1)
declare -A beside=([typed]=benq)

broken=0
checked=0
while IFS= read -r -d '' file; do
  relative=${file#"$src"/}
  folder=${relative%%/*}
  if [[ $folder == "$relative" || -z ${floor[$folder]:-} ]]; then
    echo "$file: not in a folder of the floors (docs/ARCHITECTURE.md)"
    broken=$((broken + 1))
    continue
  fi
  while IFS= read -r found; do
    line=${found%%:*}
    target=${found#*:}
    checked=$((checked + 1))
    [[ $target == */* ]] || continue
    included=${target%%/*}
    [[ $included == "$folder" ]] && continue
    if [[ -z ${floor[$included]:-} ]]; then
      echo "$file:$line: includes \"$target\", which is on no floor"
      broken=$((broken + 1))
    elif ((floor[$included] >= floor[$folder])) && [[ ${beside[$folder]:-} != "$included" ]]; then
      echo "$file:$line: $folder/ includes \"$target\" of $included/, not on a floor below it"
      broken=$((broken + 1))
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
    sed -E 's/^([0-9]+):[^"]*"([^"]+)".*/\1:\2/' || true)
done < <(find "$src" -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)

echo "floors: $checked includes checked, $broken across the floors"
((broken == 0))
