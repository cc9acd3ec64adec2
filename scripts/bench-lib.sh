# Shared by the benchmark scripts (sourced, not run): timing and peak memory of one command.
# The caller sets runs.

median_ms() {
  # Runs "$@" $runs times after one warm-up run and prints the median wall time in ms.
  local times=() s e
  "$@" >/dev/null 2>&1 || true
  for ((i = 0; i < runs; i++)); do
    s=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    e=$(date +%s%N)
    times+=($(( (e - s) / 1000000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

peak_kb() {
  # The peak resident memory of "$@" in KB.
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1
}
