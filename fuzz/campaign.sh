#!/usr/bin/env bash
# A fuzz campaign: runs the libFuzzer target for a given time on a given number of cores, starting
# from the seeds as generated now and the committed corpus fuzz/corpus/, and records what it did:
# executions, coverage, corpus size and findings, in WORK/summary.txt (and on standard output).
# The corpus it reached is minimised into WORK/minimised/; with --keep the minimised inputs that
# fuzz/corpus/ does not hold yet are added to it (small files only, named by their SHA-1 as
# libFuzzer names them). Exits 1 when the fuzzer found anything; each finding is kept in
# WORK/artifacts/ and printed in base64.
#
#   fuzz/campaign.sh [--seconds N] [--jobs N] [--work DIR] [--keep] [--fast]
#
# Defaults: 600 seconds, 4 jobs, a new directory under /tmp. The fuzz build is made with the
# `fuzz` preset (clang, libFuzzer, ASan + UBSan) in build/fuzz, or with --fast the `fuzz-fast`
# preset (UBSan alone, about twice the executions a second) in build/fuzz-fast, unless
# FUZZ_BUILD names a build made already.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=600
jobs=4
work=
keep=0
preset=fuzz
while (($# > 0)); do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --fast) preset=fuzz-fast; shift ;;
    *) echo "usage: $0 [--seconds N] [--jobs N] [--work DIR] [--keep] [--fast]" >&2; exit 2 ;;
  esac
done
[[ -n $work ]] || work=$(mktemp -d /tmp/romsift-campaign.XXXXXX)
build=${FUZZ_BUILD:-build/$preset}

if [[ -z ${FUZZ_BUILD:-} ]]; then
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target romsift_fuzz make_corpus >/dev/null
fi
sanitizers=$(sed -nE 's/^ROMSIFT_FUZZ_SANITIZERS:[A-Z]+=(.*)/\1/p' "$build/CMakeCache.txt")
fuzzer=$build/fuzz/romsift_fuzz

mkdir -p "$work/corpus" "$work/artifacts" "$work/minimised"
"$build/fuzz/make_corpus" "$work/corpus"
find fuzz/corpus -type f ! -name '*.md' -exec cp {} "$work/corpus/" \;
start_units=$(find "$work/corpus" -type f | wc -l)

options=(-timeout=20 -rss_limit_mb=2048 -malloc_limit_mb=1024 -max_len=4096)
started=$(date -u +%Y-%m-%dT%H:%M:%SZ)
begin=$SECONDS
status=0
"$fuzzer" -fork="$jobs" -max_total_time="$seconds" "${options[@]}" -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/fuzz.log" 2>&1 || status=$?
wall=$((SECONDS - begin))

# The fork-mode progress lines read "#EXECS: cov: C ft: F corp: U exec/s: R
# oom/timeout/crash: O/T/X time: S job: J"; the last one holds the totals.
last=$(grep -E '^#[0-9]+: cov: ' "$work/fuzz.log" | tail -1 || true)
field() { sed -nE "s/.*$1 ([0-9]+).*/\\1/p" <<<"$last"; }
executions=$(sed -nE 's/^#([0-9]+):.*/\1/p' <<<"$last")
coverage=$(field 'cov:')
features=$(field 'ft:')
units=$(field 'corp:')
findings=$(find "$work/artifacts" -type f | wc -l)

"$fuzzer" -merge=1 "${options[@]}" "$work/minimised" "$work/corpus" >"$work/merge.log" 2>&1
minimised=$(find "$work/minimised" -type f | wc -l)
minimised_bytes=$(du -sb "$work/minimised" | cut -f1)

{
  echo "campaign started $started, $seconds s budget on $jobs jobs, $wall s wall"
  echo "command: $fuzzer -fork=$jobs -max_total_time=$seconds ${options[*]} CORPUS"
  echo "build: $build, sanitizers ${sanitizers:-address,undefined}"
  echo "host: $(nproc) cores, $(uname -sr), $(clang++ --version | head -1)"
  echo "start corpus: $start_units inputs (the seeds and fuzz/corpus)"
  echo "executions: ${executions:-unknown}"
  echo "coverage: ${coverage:-unknown} edges, ${features:-unknown} features"
  echo "corpus: ${units:-unknown} units, minimised to $minimised files ($minimised_bytes bytes)"
  echo "findings: $findings (fuzzer exit $status)"
} | tee "$work/summary.txt"

if ((keep == 1 && findings == 0)); then
  # The seeds and earlier inputs stay; an input already there under another name is not added.
  known=$(find fuzz/corpus -type f ! -name '*.md' -exec sha1sum {} + | cut -d' ' -f1 | sort -u)
  added=0
  for input in "$work"/minimised/*; do
    [[ -f $input ]] || continue
    # Small files only: the largest inputs add little that the small ones do not reach.
    (($(stat -c %s "$input") <= 4096)) || continue
    sum=$(sha1sum "$input" | cut -d' ' -f1)
    grep -qx "$sum" <<<"$known" && continue
    cp "$input" "fuzz/corpus/$sum"
    added=$((added + 1))
  done
  echo "fuzz/corpus: $added inputs added, $(find fuzz/corpus -type f ! -name '*.md' | wc -l) in all"
fi

if ((status != 0 || findings != 0)); then
  tail -40 "$work/fuzz.log"
  for f in "$work"/artifacts/*; do
    [[ -f $f ]] || continue
    echo "finding $(basename "$f"): base64 $(base64 -w0 "$f")"
  done
  exit 1
fi
