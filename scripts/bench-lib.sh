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

start_fake_play() {
  # Starts the fake Play server $1 (vantor-fake-play) seeded with the state file $2, its port
  # file at $3; sets fake_pid and port, and stops the fake when the script exits.
  rm -f "$3"
  "$1" --port-file "$3" --seed "$2" &
  fake_pid=$!
  trap 'kill "$fake_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 100); do [ -s "$3" ] && break; sleep 0.1; done
  [ -s "$3" ] || { echo "$(basename "$0"): the fake did not start" >&2; exit 1; }
  port=$(cat "$3")
}
