#!/usr/bin/env bash
# Lint stage: the floors of src/ (.ci/floors.sh), clang-format (the repo's .clang-format) over
# every C++ source, shellcheck over every shell script, and clang-tidy (the committed .clang-tidy)
# over every source the ci build compiles. Runs all four, then fails if any of them found
# something.
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

tidy_jobs=$(cores_up_to 8)
failed_checks=()

heading "floors"
bash .ci/floors.sh || failed_checks+=(floors)
# The check itself must still catch a file that includes one from a floor above it.
planted=$scratch/planted
mkdir -p "$planted"
cp -r src "$planted/src"
echo '#include "frontend/program.h"' >>"$planted/src/common/text.h"
if bash .ci/floors.sh "$planted/src" >/dev/null; then
  echo "floors.sh let common/ include frontend/"
  failed_checks+=(floors)
fi
rm -rf "$planted"

heading "clang-format"
mapfile -t sources < <(find src tests fuzz bench -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
unformatted=()
for source in "${sources[@]}"; do
  clang-format --dry-run -Werror "$source" >/dev/null 2>&1 || unformatted+=("$source")
done
if ((${#unformatted[@]})); then
  printf 'not formatted (clang-format -i FILE): %s\n' "${unformatted[@]}"
  failed_checks+=(clang-format)
fi

heading "shellcheck"
mapfile -t scripts < <(
  find . -path ./build -prune -o -path ./.git -prune -o -type f -print | sort |
    while read -r file; do
      if [[ $file == *.sh ]] || head -n1 "$file" | grep -qE '^#!.*\b(ba)?sh\b'; then
        echo "$file"
      fi
    done
)
shellcheck "${scripts[@]}" || failed_checks+=(shellcheck)

heading "clang-tidy"
# The ci build's compile commands; configured here when the ci workflow has not run yet.
[[ -f build/ci/compile_commands.json ]] || cmake --preset ci >/dev/null
tidy_runner=$(first_command run-clang-tidy run-clang-tidy-14)
"$tidy_runner" -p build/ci -j "$tidy_jobs" -quiet "$PWD/(src|tests|fuzz|bench)/" >build/ci/clang-tidy.log 2>&1 ||
  failed_checks+=(clang-tidy)
grep -E '(warning|error): ' build/ci/clang-tidy.log | sort -u || true

echo "lint: ${#sources[@]} C++ sources, ${#scripts[@]} shell scripts"
if ((${#failed_checks[@]})); then
  echo "lint: findings from ${failed_checks[*]}" >&2
  exit 1
fi
