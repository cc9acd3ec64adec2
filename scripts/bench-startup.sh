#!/usr/bin/env bash
# Compares the start-up cost of vantor with `git --version` on the same machine: the median
# wall time over many runs of each command, and the ratio. The goal is at most 1.1, with the
# audit line written (run with the default audit settings).
set -euo pipefail
bin=${1:-build/vantor}
runs=${RUNS:-200}

median_ms() {
  # Runs "$@" $runs times and prints the median wall time in milliseconds.
  local times=()
  for ((i = 0; i < runs; i++)); do
    local s e
    s=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    e=$(date +%s%N)
    times+=($(( (e - s) / 1000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.3f", a[int((NR+1)/2)]/1000}'
}

git_ms=$(median_ms git --version)
printf '%-24s %8s ms\n' "git --version" "$git_ms"
for args in "version" "--help"; do
  ms=$(median_ms "$bin" $args)
  ratio=$(awk -v a="$ms" -v b="$git_ms" 'BEGIN {printf "%.2f", a / b}')
  printf '%-24s %8s ms   ratio %s\n' "vantor $args" "$ms" "$ratio"
done
