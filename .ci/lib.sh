# Shared by the CI scripts (sourced, not run): the repository root as the working folder, the
# build root, a scratch folder removed at the end, core counts, tool look-ups, Wine set up on
# demand, step headings, the pass/fail tally each stage ends with, the project's version and where
# README's sample holds its image. Build directories go under $ROMSIFT_BUILD_ROOT (default
# build/); $ROMSIFT_JOBS sets the build and test parallelism (default: every core).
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

# cores_up_to N: the number of cores, at most N.
cores_up_to() {
  local cores
  cores=$(nproc)
  echo $((cores > $1 ? $1 : cores))
}

# first_command NAME...: the path of the first NAME found in PATH; fails when none is.
first_command() {
  local name
  for name in "$@"; do
    command -v "$name" && return
  done
  return 1
}

# heading TEXT: a heading line of the stage's log; step TEXT: one after a blank line, with the
# seconds the stage has taken so far.
heading() { echo "== $stage: $*"; }
step() {
  echo
  heading "$* ($((SECONDS - started))s)"
}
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
  wine=$(first_command wine wine64 || echo /usr/lib/wine/wine64)
  WINESERVER=$(first_command wineserver || echo /usr/lib/wine/wineserver64)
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

# The version of project() in CMakeLists.txt, as the program prints it.
project_version() {
  sed -n 's/^project(romsift VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt
}

# sample_image MAKE_SAMPLE FLASHER: the bytes of the image in README's sample flasher, where
# MAKE_SAMPLE (the program that made it) says it lies.
sample_image() {
  local start size
  read -r start size < <("$1" --image)
  tail -c +"$start" "$2" | head -c "$size"
}
