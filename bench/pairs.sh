# shellcheck shell=sh
# Sourced by the pair benchmarks: two commands timed by hyperfine in alternating pairs.

# pair_rounds FIRST SECOND ROUNDS RUNS WARMUP [HYPERFINE_OPTION...]: ROUNDS rounds, each timing
# both commands RUNS times after WARMUP runs, the order swapped every round; appends the medians
# (seconds) of each round, "first second", to the file pairs. Exit status 1 is the verdict
# "nothing found", so failures of the commands are ignored.
pair_rounds() {
  pr_first=$1 pr_second=$2 pr_rounds=$3 pr_runs=$4 pr_warmup=$5
  shift 5
  : >pairs
  pr_round=1
  while [ "$pr_round" -le "$pr_rounds" ]; do
    if [ $((pr_round % 2)) -eq 1 ]; then
      pr_a=$pr_first pr_b=$pr_second
    else
      pr_a=$pr_second pr_b=$pr_first
    fi
    if ! hyperfine -N -i "$@" --warmup "$pr_warmup" --runs "$pr_runs" --style none \
      --export-csv round.csv "$pr_a" "$pr_b" >/dev/null 2>hyperfine.err; then
      cat hyperfine.err >&2
      exit 1
    fi
    # The median column (the fourth, in seconds) of each command, in the order given.
    pr_ma=$(awk -F, 'NR == 2 { print $4 }' round.csv)
    pr_mb=$(awk -F, 'NR == 3 { print $4 }' round.csv)
    if [ "$pr_a" = "$pr_first" ]; then
      echo "$pr_ma $pr_mb" >>pairs
    else
      echo "$pr_mb $pr_ma" >>pairs
    fi
    pr_round=$((pr_round + 1))
  done
}

# pair_summary: "FIRST SECOND RATIO LOW HIGH" from the file pairs: the median of each command (ms)
# and the median and range of the paired ratios first / second.
pair_summary() {
  pr_f=$(sort -n -k1,1 pairs | awk '{ v[NR] = $1 } END { printf "%.3f", v[int((NR + 1) / 2)] * 1000 }')
  pr_s=$(sort -n -k2,2 pairs | awk '{ v[NR] = $2 } END { printf "%.3f", v[int((NR + 1) / 2)] * 1000 }')
  pr_r=$(awk '{ print $1 / $2 }' pairs | sort -n |
    awk '{ v[NR] = $1 } END { printf "%.3f %.3f %.3f", v[int((NR + 1) / 2)], v[1], v[NR] }')
  echo "$pr_f $pr_s $pr_r"
}
