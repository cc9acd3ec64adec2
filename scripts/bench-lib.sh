# Shared by the benchmark scripts (sourced, not run): timing and peak memory of one command.
# The caller sets runs.

median_of() {
  # The median of the numbers on standard input, one a line.
  sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

ratios() {
  # For lines "a b" on standard input, a / b of each.
  awk '{printf "%.6f\n", $1 / $2}'
}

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
  printf '%s\n' "${times[@]}" | median_of
}

median_fresh_ms() {
  # median_fresh_ms <reset> <command>...: like median_ms, but before each run (the warm-up
  # too), outside the timing, calls <reset> (which empties the run's output) and flushes what
  # earlier runs left unwritten, so that a flush at the end of a run pays for its own files only.
  local reset=$1 times=() s e
  shift
  for ((i = 0; i <= runs; i++)); do
    "$reset"
    sync
    s=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    e=$(date +%s%N)
    ((i == 0)) || times+=($(((e - s) / 1000000)))
  done
  printf '%s\n' "${times[@]}" | median_of
}

peak_kb() {
  # The peak resident memory of "$@" in KB.
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1
}

require_tools() {
  # require_tools <script name> <tool>...: exits when a tool is not on PATH.
  local name=$1 tool
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$name: $tool not found" >&2; exit 1; }
  done
}

require_built() {
  # require_built <script name> <program>...: exits when a program of the build is missing.
  local name=$1 b
  shift
  for b in "$@"; do
    [ -x "$b" ] || { echo "$name: $b not built (make build)" >&2; exit 1; }
  done
}

make_metadata_tree() {
  # make_metadata_tree <script name> <dir> <locales> <changelogs>: unless dir exists, builds a
  # metadata tree of that many locales, each with the four listing texts, <changelogs>
  # changelogs, 8 phone screenshots of 2 MiB and the four single images of 1 MiB (every image
  # distinct, each starting with a PNG signature: the tool uploads only image bytes).
  local name=$1 tree=$2 locales=$3 changelogs=$4
  [ -d "$tree" ] && return
  echo "$name: building $locales locales in $tree ..." >&2
  python3 - "$tree.tmp" "$locales" "$changelogs" <<'PY'
import os, sys

root, locales, changelogs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
MB = 1 << 20
block = os.urandom(2 * MB)  # shared bytes; a distinct header makes every image distinct

def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)

def image(path, size):
    head = b"\x89PNG\r\n\x1a\n" + ("%s\n" % path).encode()
    write(path, head + block[: size - len(head)])

for i in range(locales):
    loc = os.path.join(root, "l%02d-XX" % i)
    os.makedirs(loc)
    for name, text in [("title.txt", "App %d\n" % i), ("short_description.txt", "Short %d\n" % i),
                       ("full_description.txt", "Full description %d\n" % i * 20), ("video.txt", "https://youtu.be/%d\n" % i)]:
        write(os.path.join(loc, name), text.encode())
    for v in range(100, 100 + changelogs):
        write(os.path.join(loc, "changelogs", "%d.txt" % v), ("Changes in %d\n" % v).encode())
    for n in range(1, 9):
        image(os.path.join(loc, "images", "phoneScreenshots", "%02d.png" % n), 2 * MB)
    for single in ["featureGraphic", "icon", "promoGraphic", "tvBanner"]:
        image(os.path.join(loc, "images", single + ".png"), MB)
PY
  mv "$tree.tmp" "$tree"
}

start_fake() {
  # start_fake <script name> <vantor-fake-play> <work dir> <seed file> [fake option]...: starts
  # the fake Play server, stopped when the script exits; sets port and writes
  # <work dir>/token.json.
  local name=$1 fake=$2 work=$3 seed=$4
  shift 4
  rm -f "$work/port"
  "$fake" --port-file "$work/port" --seed "$seed" "$@" &
  fake_pid=$!
  trap 'kill "$fake_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
  [ -s "$work/port" ] || { echo "$name: the fake did not start" >&2; exit 1; }
  port=$(cat "$work/port")
  printf '{"access_token":"fake-token"}' >"$work/token.json"
}

vantor_env() {
  # vantor_env <work dir> <command>...: runs the command with the environment of the checks
  # against the fake on $port (no configuration, the stored token, no prompts).
  local work=$1
  shift
  HOME="$work/home" VANTOR_CONFIG_PATH="$work/none.json" VANTOR_NO_STAR_PROMPT=1 VANTOR_NO_UPDATE=1 \
    VANTOR_OAUTH_TOKEN_PATH="$work/token.json" VANTOR_OAUTH_CLIENT_ID=x VANTOR_OAUTH_CLIENT_SECRET=y \
    VANTOR_API_BASE_URL="http://127.0.0.1:${port:-0}/" "$@"
}
