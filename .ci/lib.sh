# Shared by the CI stage scripts (sourced, not run): the build root, a scratch folder removed at
# the end, Wine set up on demand, step headings, and the pass/fail tally each script ends with.
# Build directories go under $ROMSIFT_BUILD_ROOT (default build/); $ROMSIFT_JOBS sets the build
# and test parallelism (default: every core).
# shellcheck shell=bash

cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1
source_dir=$PWD
root=${ROMSIFT_BUILD_ROOT:-build}
jobs=${ROMSIFT_JOBS:-$(nproc)}
stage=$(basename "$0" .sh)
started=$SECONDS
passed=0
failed=0

scratch=$(mktemp -d "/tmp/romsift-$stage.XXXXXX")
cleanup_hooks=()
ci_cleanup() {
  local hook
  for hook in "${cleanup_hooks[@]}"; do "$hook" || true; done
  if [[ -n ${WINESERVER:-} && -n ${WINEPREFIX:-} ]]; then
    "$WINESERVER" -k >/dev/null 2>&1 || true
  fi
  rm -rf "$scratch"
}
trap ci_cleanup EXIT

step() { printf '\n== %s: %s (%ds)\n' "$stage" "$*" $((SECONDS - started)); }
pass() {
  passed=$((passed + 1))
  echo "ok: $*"
}
fail() {
  failed=$((failed + 1))
  echo "FAILED: $*"
}
# The last line of a stage: its tally, and its exit status.
finish() {
  step "done"
  echo "$stage: $passed passed, $failed failed"
  ((failed == 0))
}

# Wine as root with no display: a prefix of its own in the scratch folder, no debug chatter.
wine_init() {
  wine=$(command -v wine || command -v wine64 || echo /usr/lib/wine/wine64)
  WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
  export WINEPREFIX=$scratch/wine WINEDEBUG=-all WINESERVER DISPLAY=
  step "wine prefix ($wine)"
  "$wine" wineboot -i >/dev/null 2>&1
  "$WINESERVER" -p >/dev/null 2>&1 || true
}

# The native release build, whose runs the others are compared with, and its fixture makers.
native_release() {
  cmake --preset release -B "$root/release" >/dev/null
  cmake --build "$root/release" -j "$jobs"
  native=$source_dir/$root/release/romsift
}

# The fixture flashers in $scratch/fixtures: README's sample and one of each other kind of run.
make_fixtures() {
  fixtures=$scratch/fixtures
  mkdir -p "$fixtures"
  "$root/release/tests/support/make_sample" "$fixtures/flash.exe"
  "$root/release/tests/support/make_fixtures" "$fixtures"
}

# expect_same_run WHAT COMMAND...: COMMAND flash.exe fw.bin on the sample, in a folder of its own,
# must end with 0, write the native build's image and print its lines.
expect_same_run() {
  local what=$1
  shift
  rm -rf "$scratch/run"
  mkdir -p "$scratch/run"
  cp "$fixtures/flash.exe" "$scratch/run/"
  local status=0
  (cd "$scratch/run" && "$@" flash.exe fw.bin >../installed.out </dev/null) || status=$?
  (cd "$scratch/run" && "$native" flash.exe ref.bin >../native.out)
  if ((status == 0)) && cmp -s "$scratch/run/fw.bin" "$scratch/run/ref.bin" &&
    cmp -s <(sed 's/FW\.BIN/REF.BIN/' "$scratch/installed.out") "$scratch/native.out"; then
    pass "$what: the sample's image and lines"
  else
    fail "$what (status $status)"
    tail -5 "$scratch/installed.out" | cat -v
  fi
}
