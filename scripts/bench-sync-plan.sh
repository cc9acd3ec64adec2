#!/usr/bin/env bash
# Measures `vantor sync plan` on a large metadata tree against `sha256sum` over the same files
# (which reads and hashes every byte once, as planning must): the median wall time of each
# over RUNS runs and their ratio (goal: at most 1.3), vantor's peak resident memory (goal:
# under 32 MiB, whatever the tree size), and the requests the fake received (goal: exactly
# 2 + the number of locale and image-type pairs with local images).
#
# The tree has LOCALES locales (default 40), each with the four listing texts, 8 phone
# screenshots of 2 MiB and the four single images of 1 MiB (about 20 MiB per locale, 800 MiB
# in all). It is built once and kept (delete it to rebuild). The fake Play server
# (vantor-fake-play) holds half of the images, so the plan has uploads to plan and images to
# skip, and no listings, so every locale plans a listing update.
#
# Usage: scripts/bench-sync-plan.sh [build dir]   (env: LOCALES, RUNS, WORK)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-lib.sh
build=${1:-build}
bin=$build/vantor-standalone
fake=$build/vantor-fake-play
locales=${LOCALES:-40}
runs=${RUNS:-3}
work=${WORK:-$build/bench-sync-plan}
tree=$work/metadata-$locales

for tool in python3 sha256sum curl /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench-sync-plan: $tool not found" >&2; exit 1; }
done
for b in "$bin" "$fake"; do
  [ -x "$b" ] || { echo "bench-sync-plan: $b not built (make build)" >&2; exit 1; }
done
mkdir -p "$work/home"

if [ ! -d "$tree" ]; then
  echo "bench-sync-plan: building $locales locales in $tree ..." >&2
  python3 - "$tree.tmp" "$locales" <<'PY'
import os, sys

root, locales = sys.argv[1], int(sys.argv[2])
MB = 1 << 20
block = os.urandom(2 * MB)  # shared bytes; a distinct header makes every image distinct

def image(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    head = ("%s\n" % path).encode()
    with open(path, "wb") as f:
        f.write(head + block[: size - len(head)])

for i in range(locales):
    loc = os.path.join(root, "l%02d-XX" % i)
    os.makedirs(loc)
    for name, text in [("title.txt", "App %d\n" % i), ("short_description.txt", "Short %d\n" % i),
                       ("full_description.txt", "Full description %d\n" % i * 20), ("video.txt", "https://youtu.be/%d\n" % i)]:
        with open(os.path.join(loc, name), "w") as f:
            f.write(text)
    for n in range(1, 9):
        image(os.path.join(loc, "images", "phoneScreenshots", "%02d.png" % n), 2 * MB)
    for single in ["featureGraphic", "icon", "promoGraphic", "tvBanner"]:
        image(os.path.join(loc, "images", single + ".png"), MB)
PY
  mv "$tree.tmp" "$tree"
fi

# Every file of the tree, and their hashes (which also brings the tree into the page cache).
find "$tree" -type f -print0 | sort -z >"$work/files"
xargs -0 -a "$work/files" sha256sum >"$work/sums"
files=$(tr -cd '\0' <"$work/files" | wc -c)
tree_mb=$(du -sm "$tree" | cut -f1)
echo "tree: $tree ($files files, ${tree_mb} MiB)"

# Half of the images on Play: the even phone screenshots, the icon and the TV banner.
python3 - "$work/sums" "$tree" "$work/seed.json" <<'PY'
import json, os, sys

sums, tree, out = sys.argv[1], sys.argv[2], sys.argv[3]
images = {}
for line in open(sums):
    digest, path = line.rstrip("\n").split("  ", 1)
    rel = os.path.relpath(path, tree).split(os.sep)
    if len(rel) < 3 or rel[1] != "images":
        continue
    locale = rel[0]
    if rel[2] == "phoneScreenshots":
        kind, keep = "phoneScreenshots", int(rel[3][:2]) % 2 == 0
    else:
        kind = rel[2][: -len(".png")]
        keep = kind in ("icon", "tvBanner")
    if keep:
        images.setdefault(locale, {}).setdefault(kind, []).append(
            {"id": "%s-%s-%s" % (locale, kind, rel[-1]), "url": "https://example.invalid/" + rel[-1], "sha256": digest})
seed = {"edits": [{"id": "E1", "package": "com.example.app", "expiryTimeSeconds": "1893456000",
                   "app": {"images": images}}]}
json.dump(seed, open(out, "w"))
PY

start_fake_play "$fake" "$work/seed.json" "$work/port"
printf '{"access_token":"fake-token"}' >"$work/token.json"

run_plan() {
  HOME="$work/home" VANTOR_CONFIG_PATH="$work/none.json" VANTOR_NO_STAR_PROMPT=1 VANTOR_NO_UPDATE=1 \
    VANTOR_OAUTH_TOKEN_PATH="$work/token.json" VANTOR_OAUTH_CLIENT_ID=x VANTOR_OAUTH_CLIENT_SECRET=y \
    VANTOR_API_BASE_URL="http://127.0.0.1:$port/" \
    "$@" sync plan --package com.example.app --edit E1 --dir "$tree" --plan-file "$work/plan.json"
}

median_ms() {
  # Runs "$@" $runs times after one warm-up run and prints the median wall time in ms.
  local times=() s e
  "$@" >/dev/null 2>&1
  for ((i = 0; i < runs; i++)); do
    s=$(date +%s%N)
    "$@" >/dev/null 2>&1
    e=$(date +%s%N)
    times+=($(((e - s) / 1000000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

sha_ms=$(median_ms xargs -0 -a "$work/files" sha256sum)
plan_ms=$(median_ms run_plan "$bin")
ratio=$(awk -v a="$plan_ms" -v b="$sha_ms" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')

curl -fsS -X DELETE "http://127.0.0.1:$port/_fake/log" >/dev/null
peak_kb=$(run_plan /usr/bin/time -f %M "$bin" 2>&1 >/dev/null | tail -1)
requests=$(curl -fsS "http://127.0.0.1:$port/_fake/log" | grep -vc '"path":"/token"' || true)
want_requests=$((2 + locales * 5))
effects=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["effects"] or []))' "$work/plan.json")

printf '%-28s %8s ms\n' "sha256sum" "$sha_ms"
printf '%-28s %8s ms   ratio %s (goal <= 1.3)\n' "vantor sync plan" "$plan_ms" "$ratio"
printf '%-28s %8s KB   (goal < 32768)\n' "peak RSS" "$peak_kb"
printf '%-28s %8s      (goal %s)\n' "API requests" "$requests" "$want_requests"
printf '%-28s %8s\n' "planned effects" "$effects"

status=0
awk -v r="$ratio" 'BEGIN {exit !(r <= 1.3)}' || { echo "bench-sync-plan: wall time goal missed" >&2; status=1; }
[ "$peak_kb" -lt 32768 ] || { echo "bench-sync-plan: memory goal missed" >&2; status=1; }
[ "$requests" -eq "$want_requests" ] || { echo "bench-sync-plan: request count goal missed" >&2; status=1; }
exit $status
