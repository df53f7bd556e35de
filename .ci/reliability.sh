#!/usr/bin/env bash
# Reliability stage: the whole test suite under AddressSanitizer + UndefinedBehaviorSanitizer
# (the fault matrix and the real-fault tests included), then a bounded libFuzzer run starting from
# the committed corpus fuzz/corpus/ and the seeds as generated now. Fails on any finding.
# FUZZ_SECONDS (default 120) bounds the fuzz run; FUZZ_JOBS (default: up to 8 cores) its workers.
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

heading "test suite under ASan + UBSan"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cmake --preset asan
cmake --build --preset asan
ctest --preset asan

heading "fuzzing"
cmake --preset fuzz
cmake --build --preset fuzz --target romsift_fuzz make_corpus
mkdir -p "$scratch/corpus" "$scratch/artifacts"
build/fuzz/fuzz/make_corpus "$scratch/corpus"
find fuzz/corpus -type f ! -name '*.md' -exec cp {} "$scratch/corpus/" \;
seconds=${FUZZ_SECONDS:-120}
fuzz_jobs=${FUZZ_JOBS:-$(cores_up_to 8)}
fuzz_start=$SECONDS
status=0
build/fuzz/fuzz/romsift_fuzz -fork="$fuzz_jobs" -max_total_time="$seconds" -timeout=20 \
  -rss_limit_mb=2048 -malloc_limit_mb=1024 -max_len=4096 -print_final_stats=1 \
  -artifact_prefix="$scratch/artifacts/" "$scratch/corpus" >"$scratch/fuzz.log" 2>&1 || status=$?
grep -E '^#[0-9]+: cov' "$scratch/fuzz.log" | tail -1 || true
grep -E 'stat::|INFO: fuzzed for|DONE' "$scratch/fuzz.log" || true
findings=$(find "$scratch/artifacts" -type f | wc -l)
echo "fuzz: ${seconds}s budget with $fuzz_jobs jobs, $((SECONDS - fuzz_start))s wall, exit $status, $findings findings"
if ((status != 0 || findings != 0)); then
  tail -60 "$scratch/fuzz.log"
  for f in "$scratch"/artifacts/*; do
    [[ -f $f ]] || continue
    echo "finding $(basename "$f"): base64 $(base64 -w0 "$f")"
  done
  echo "reliability: the fuzzer found a fault; add the input to fuzz/corpus/ and fix it" >&2
  exit 1
fi
echo "reliability: done in $((SECONDS - started))s"
