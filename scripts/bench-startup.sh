#!/usr/bin/env bash
# Compares the start-up cost of vantor with `git --version` on the same machine. Each vantor
# command and `git --version` run in turn, one pair after another, so that a machine whose
# speed drifts slows both alike: the median wall time of each over RUNS pairs, the median of
# the pairs' ratios and vantor's peak resident memory. The goals are for the hardened program
# (position-independent, relocations read-only and bound at start): at most 1.2 for
# `vantor version` with the audit off (VANTOR_AUDIT=0), and at most 1.5 with the audit line
# written (the default audit settings; the line's flush to stable storage is most of the
# difference).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-lib.sh
bin=${1:-build/vantor}
runs=${RUNS:-200}
require_tools bench-startup git /usr/bin/time
require_built bench-startup "$bin"

# The clock is read by the shell itself: a clock program started around each run would be
# timed with it.

# paired <label> <command...>: RUNS pairs of the command and `git --version` (after one warm-up
# of each); prints both medians, the median ratio and the peak memory.
paired() {
  local label=$1 s e a b
  shift
  local ours=() theirs=()
  "$@" >/dev/null 2>&1 || true
  git --version >/dev/null 2>&1
  for ((i = 0; i < runs; i++)); do
    s=${EPOCHREALTIME/./}
    "$@" >/dev/null 2>&1 || true
    e=${EPOCHREALTIME/./}
    a=$((e - s))
    s=${EPOCHREALTIME/./}
    git --version >/dev/null 2>&1
    e=${EPOCHREALTIME/./}
    b=$((e - s))
    ours+=("$a")
    theirs+=("$b")
  done
  local med_ours med_theirs ratio peak
  med_ours=$(awk -v u="$(printf '%s\n' "${ours[@]}" | median_of)" 'BEGIN {printf "%.3f", u / 1000}')
  med_theirs=$(awk -v u="$(printf '%s\n' "${theirs[@]}" | median_of)" 'BEGIN {printf "%.3f", u / 1000}')
  ratio=$(printf '%.2f' "$(paste <(printf '%s\n' "${ours[@]}") <(printf '%s\n' "${theirs[@]}") | ratios | median_of)")
  peak=$(peak_kb "$@")
  printf '%-28s %8s ms   git --version %8s ms   ratio %s   peak RSS %s KB\n' "$label" "$med_ours" "$med_theirs" \
    "$ratio" "$peak"
  last_ratio=$ratio
}

last_ratio=
paired "vantor version" "$bin" version
audit_ratio=$last_ratio
paired "vantor --help" "$bin" --help
VANTOR_AUDIT=0 paired "vantor version (audit off)" "$bin" version
off_ratio=$last_ratio
missed=0
# goal <label> <ratio> <goal> <what>: prints the row and notes a missed goal.
goal() {
  printf '%-28s %8s      (goal <= %s, %s)\n' "$1" "$2" "$3" "$4"
  awk -v r="$2" -v g="$3" 'BEGIN {exit !(r <= g)}' || { echo "bench-startup: start-up goal missed: $1" >&2; missed=1; }
}
goal "ratio (audit off)" "$off_ratio" 1.2 "vantor version with VANTOR_AUDIT=0"
goal "ratio (audit line)" "$audit_ratio" 1.5 "vantor version with the audit line written"
exit "$missed"
