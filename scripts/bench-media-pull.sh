#!/usr/bin/env bash
# Measures `vantor images pull` of IMAGES listing images of SIZE_MIB MiB each (defaults 200
# and 10) from the fake Play server (vantor-fake-play) against `curl` fetching the same URLs
# one after another into files: the median wall time of each over RUNS runs and their ratio
# (goal: at most 1.3; vantor also flushes every file to stable storage), the ratio against
# curl followed by `sync -f` of its files too (the same durability), and vantor's peak
# resident memory (goal: under 32 MiB, whatever the image sizes).
#
# The fake holds one image of SIZE_MIB MiB; the edit lists IMAGES phone screenshots over
# IMAGES/8 locales whose URLs all lead to it (each with a query of its own), so the fake does
# not keep gigabytes in memory while every download still moves the whole image.
#
# Usage: scripts/bench-media-pull.sh [build dir]   (env: IMAGES, SIZE_MIB, RUNS, WORK)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bin=$build/vantor-standalone
fake=$build/vantor-fake-play
images=${IMAGES:-200}
size_mib=${SIZE_MIB:-10}
runs=${RUNS:-3}
work=${WORK:-$build/bench-media-pull}
. scripts/bench-lib.sh

require_tools bench-media-pull python3 curl /usr/bin/time
require_built bench-media-pull "$bin" "$fake"
rm -rf "$work"
mkdir -p "$work/home"

# The first state holds the one image (as "png" text, which the fake serves after a PNG
# signature, so that the pull takes it for the image it is).
python3 - "$work/seed.json" "$size_mib" <<'PY'
import json, sys
out, size = sys.argv[1], int(sys.argv[2]) << 20
block = "0123456789abcdef" * 4096
content = (block * (size // len(block) + 1))[:size]
json.dump({"edits": [{"id": "E1", "package": "com.example.app", "expiryTimeSeconds": "1893456000",
                      "app": {"images": {"en-US": {"icon": [{"png": content}]}}}}]}, open(out, "w"))
PY

start_fake bench-media-pull "$fake" "$work" "$work/seed.json"
base="http://127.0.0.1:$port"
image=$(curl -fsS "$base/_fake/state" |
  python3 -c 'import json,sys; i=json.load(sys.stdin)["edits"][0]["app"]["images"]["en-US"]["icon"][0]; print(i["url"], i["sha256"])')
image_url=${image% *}
image_sha256=${image#* }

# The second state lists the screenshots, each with the digest of the image's bytes (the pull
# checks every download against it); the image bytes stay with the fake.
python3 - "$work/state.json" "$work/curl.cfg" "$work/curl-out" "$image_url" "$images" "$image_sha256" <<'PY'
import json, sys
out, cfg, curl_out, url, n, sha256 = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]), sys.argv[6]
per_locale = 8
listings, imgs, lines = [], {}, []
for i in range(n):
    locale = "l%03d-XX" % (i // per_locale)
    if locale not in imgs:
        listings.append({"language": locale})
        imgs[locale] = {"phoneScreenshots": []}
    u = "%s?n=%d" % (url, i)
    imgs[locale]["phoneScreenshots"].append({"id": "s%04d" % i, "sha256": sha256, "url": u})
    lines.append('url = "%s"\noutput = "%s/%d.png"\n' % (u, curl_out, i))
# A second edit of another app keeps listing the image itself: a re-seed drops the bytes of
# images no state lists.
keep = {"id": "E2", "package": "com.example.keep", "expiryTimeSeconds": "1893456000",
        "app": {"images": {"en-US": {"icon": [{"id": url.rsplit("/", 1)[1], "url": url}]}}}}
json.dump({"edits": [{"id": "E1", "package": "com.example.app", "expiryTimeSeconds": "1893456000",
                      "app": {"listings": listings, "images": imgs}}, keep]}, open(out, "w"))
open(cfg, "w").write("".join(lines))
PY
curl -fsS -X PUT -H "Content-Type: application/json" --data-binary "@$work/state.json" "$base/_fake/state" >/dev/null

run_pull() {
  vantor_env "$work" "$@" images pull --package com.example.app --edit E1 --dir "$work/pulled"
}
run_curl() {
  mkdir -p "$work/curl-out"
  curl -fsS --config "$work/curl.cfg"
}
curl_sync() { run_curl && sync -f "$work/curl-out"; }

empty_outputs() { rm -rf "$work/pulled" "$work/curl-out"; }

curl_ms=$(median_fresh_ms empty_outputs run_curl)
curl_sync_ms=$(median_fresh_ms empty_outputs curl_sync)
pull_ms=$(median_fresh_ms empty_outputs run_pull "$bin")
ratio=$(awk -v a="$pull_ms" -v b="$curl_ms" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')
ratio_sync=$(awk -v a="$pull_ms" -v b="$curl_sync_ms" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')
rm -rf "$work/pulled"
peak=$(run_pull /usr/bin/time -f %M "$bin" 2>&1 >/dev/null | tail -1)
files=$(find "$work/pulled" -type f | wc -l)
mib=$(du -sm "$work/pulled" | cut -f1)

printf '%-28s %8s ms\n' "curl ($images URLs)" "$curl_ms"
printf '%-28s %8s ms\n' "curl, sync -f" "$curl_sync_ms"
printf '%-28s %8s ms\n' "vantor images pull" "$pull_ms"
printf '%-28s %8s KB   (goal < 32768)\n' "peak RSS" "$peak"
printf '%-28s %8s      (%s MiB)\n' "files pulled" "$files" "$mib"
printf '%-28s %8s\n' "ratio to curl, sync -f" "$ratio_sync"
printf '%-28s %8s      (goal <= 1.3)\n' "ratio to curl" "$ratio"

status=0
[ "$files" -eq "$images" ] || { echo "bench-media-pull: expected $images files" >&2; status=1; }
awk -v r="$ratio" 'BEGIN {exit !(r <= 1.3)}' || { echo "bench-media-pull: wall time goal missed" >&2; status=1; }
[ "$peak" -lt 32768 ] || { echo "bench-media-pull: memory goal missed" >&2; status=1; }
exit $status
