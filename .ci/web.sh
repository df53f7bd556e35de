#!/usr/bin/env bash
# ROMSIFT in a web page: the WebAssembly build (the web preset) run under Node.js on the real
# file system against the native build, on every command line of the table, each in a fresh copy
# of the fixtures: the same exit status, the same bytes printed, the same files left; and the
# search kernels' exactness tests under Node.js on the WebAssembly kernels. Then the
# page itself in headless Chromium (tests/web/browser_test.py), from a server on 127.0.0.1 and
# from file://, and the web .zip.
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
export NODE_PATH=/usr/share/nodejs

step "native and WebAssembly builds"
native_release
cmake --preset web -B "$root/web" >/dev/null
cmake --build "$root/web" -j "$jobs"
node_program=$source_dir/$root/web/romsift-node.js
page=$source_dir/$root/web/romsift-web
make_fixtures

fresh_case() {
  case_dir=$scratch/case
  rm -rf "$case_dir"
  mkdir -p "$case_dir/native" "$case_dir/web"
  cp "$fixtures"/* "$case_dir/native/"
  cp "$fixtures"/* "$case_dir/web/"
}

# Runs one command tail with both programs, split into words as a shell would.
compare_run() {
  local tail=$1
  fresh_case
  local native_status=0 web_status=0 problems=()
  set -f # a name like fw*.bin reaches the program as typed
  # shellcheck disable=SC2086 # the tail is split into words as a shell would
  (cd "$case_dir/native" && "$native" $tail >../native.out 2>../native.err </dev/null) ||
    native_status=$?
  # shellcheck disable=SC2086
  (cd "$case_dir/web" && node "$node_program" $tail >../web.out 2>../web.err </dev/null) ||
    web_status=$?
  set +f
  ((native_status == web_status)) ||
    problems+=("exit status $native_status native, $web_status WebAssembly")
  cmp -s "$case_dir/native.out" "$case_dir/web.out" || problems+=("output differs")
  cmp -s "$case_dir/native.err" "$case_dir/web.err" || problems+=("standard error differs")
  diff -r "$case_dir/native" "$case_dir/web" >/dev/null || problems+=("files differ")
  if ((${#problems[@]} == 0)); then
    pass "$(printf 'same: romsift %-22s status %d' "$tail" "$native_status")"
  else
    fail "romsift $tail: $(
      IFS=';'
      echo "${problems[*]}"
    )"
    diff <(od -c "$case_dir/native.out") <(od -c "$case_dir/web.out") | head -20 || true
    diff "$case_dir/native.err" "$case_dir/web.err" | head -5 || true
    diff -r "$case_dir/native" "$case_dir/web" | head -5 || true
  fi
}

step "the search kernels' tests under Node.js (every kernel of the WebAssembly build)"
cmake --preset web -B "$root/web-kernels" -DROMSIFT_WEB_KERNEL_TESTS=ON >/dev/null
cmake --build "$root/web-kernels" -j "$jobs" --target romsift_kernel_tests
if node "$root/web-kernels/romsift-kernel-tests.js" >"$scratch/kernels.out" 2>&1 &&
  grep -q '^\[       OK \].*/simd128' "$scratch/kernels.out"; then
  pass "the searches' exactness on the scalar, sse2 and simd128 kernels"
else
  grep -E '^\[  FAILED  \]' "$scratch/kernels.out" | head -20 || true
  fail "the search kernels' tests under Node.js"
fi

step "romsift-node.js (WebAssembly under Node.js) against the native build"
for tail in "flash.exe fw.bin" "typed.exe typed.bin" "pieces.exe pieces.bin" \
  "pieces.exe fw.bi8" "benq.exe benq.bin" "benqcut.exe cut.bin" "plain.exe none.bin" \
  "flash.exe" "missing.exe out.bin" "flash.exe flash.exe" "flash.exe sub/fw.bin" \
  "flash.exe fw*.bin" "fl+sh.exe fw.bin" "/thanx" "/THANX x" "/?" "-V"; do
  compare_run "$tail"
done
# A flasher of 2 GiB less one byte (sparse), the most the web build reads: its last windows end
# past 2 GiB, where only the file's own bytes are read.
truncate -s 2147483647 "$fixtures/edge.exe"
compare_run "edge.exe edge.bin"
rm -f "$fixtures/edge.exe"

step "the page in headless Chromium"
shots=$source_dir/$root/web/screenshots
rm -rf "$shots"
if /usr/bin/python3 tests/web/browser_test.py --page "$page" --native "$native" \
  --fixtures "$fixtures" --shots "$shots" --scratch "$scratch/browser"; then
  pass "the page: verdicts, logs and colours, downloads, maps, no request after load"
else
  fail "the page in headless Chromium"
fi

step "the web .zip"
(cd "$root/web" && cpack -G ZIP >/dev/null)
zip=$root/web/romsift-$(project_version)-web.zip
listing=$(unzip -Z1 "$zip" | LC_ALL=C sort | tr '\n' ' ')
folder=romsift-$(project_version)-web
expected="$folder/LICENSE.txt $folder/index.html $folder/romsift-page.js $folder/romsift-program.js $folder/romsift.css "
if [[ $listing == "$expected" ]]; then
  pass "$zip holds the page's folder"
else
  fail "$zip holds: $listing"
fi

finish
