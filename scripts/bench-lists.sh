#!/usr/bin/env bash
# Measures the list walks: `vantor iap list --paginate` of PRODUCTS in-app products and
# `vantor reviews list --paginate` of REVIEWS reviews (PAGE items a page, defaults 5,000, 5,000
# and 100, so 50 pages each) from the fake Play server (vantor-fake-play), each against `curl`
# fetching the same pages (the URLs vantor asked for, taken from the fake's request log) one
# after another: the median wall time of each over RUNS rounds, the median of the rounds'
# ratios (goal: at most 1.3) and vantor's peak resident memory. vantor asks for gzip-compressed
# answers, so the fake compresses every page it sends it; the goal's curl asks for gzip too and
# decodes, so both receive the same bytes. The ratio against curl fetching the pages
# uncompressed (the fake then spends no time compressing) is printed as well.
#
# Usage: scripts/bench-lists.sh [build dir]   (env: PRODUCTS, REVIEWS, PAGE, RUNS, WORK)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bin=$build/vantor-standalone
fake=$build/vantor-fake-play
products=${PRODUCTS:-5000}
reviews=${REVIEWS:-5000}
page=${PAGE:-100}
runs=${RUNS:-15}
work=${WORK:-$build/bench-lists}
. scripts/bench-lib.sh

require_tools bench-lists python3 curl /usr/bin/time
require_built bench-lists "$bin" "$fake"
rm -rf "$work"
mkdir -p "$work/home"

python3 - "$work/seed.json" "$products" "$reviews" <<'PY'
import json, sys
out, products, reviews = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
iap = []
for i in range(products):
    sku = "sku_%05d" % i
    iap.append({
        "packageName": "com.example.app", "sku": sku, "status": "active", "purchaseType": "managedUser",
        "defaultLanguage": "en-US",
        "defaultPrice": {"currency": "USD", "priceMicros": str(990000 + i)},
        "listings": {
            "en-US": {"title": "Coins pack %d" % i, "description": "A pack of %d coins for the shop." % (i * 10)},
            "de-DE": {"title": "Münzpaket %d" % i, "description": "Ein Paket mit %d Münzen." % (i * 10)},
        },
    })
revs = []
for i in range(reviews):
    revs.append({
        "reviewId": "gp:AOqpTO%08d" % i, "authorName": "Reviewer %d" % i,
        "comments": [{"userComment": {
            "text": "\tThe app works well on my phone; review number %d with some words." % i,
            "lastModified": {"seconds": str(1700000000 + i), "nanos": 0},
            "starRating": i % 5 + 1, "reviewerLanguage": "en", "device": "a52q",
            "androidOsVersion": 33, "appVersionCode": 120 + i % 7, "appVersionName": "1.2.%d" % (i % 7),
            "thumbsUpCount": i % 13, "thumbsDownCount": i % 3,
        }}],
    })
json.dump({"apps": {"com.example.app": {}},
           "monetization": {"com.example.app": {"inappproducts": iap}},
           "reviews": {"com.example.app": revs}}, open(out, "w"))
PY

start_fake bench-lists "$fake" "$work" "$work/seed.json"
base="http://127.0.0.1:$port"

# The curl configuration of one command's pages: the GETs vantor sent, as the log has them.
urls_of() {
  local name=$1
  shift
  curl -fsS -X DELETE "$base/_fake/log" >/dev/null
  vantor_env "$work" "$bin" "$@" >"$work/$name.out"
  curl -fsS "$base/_fake/log" | python3 -c '
import json, sys
base = sys.argv[1]
for line in sys.stdin:
    r = json.loads(line)
    if r["method"] == "GET":
        print("url = \"%s%s?%s\"\noutput = \"/dev/null\"" % (base, r["path"], r["query"]))
' "$base" >"$work/$name.cfg"
}

status=0
bench_one() {
  # bench_one <name> <items member> <vantor arguments>...
  local name=$1 member=$2
  shift 2
  urls_of "$name" "$@"
  local pages got
  pages=$(grep -c '^url' "$work/$name.cfg")
  got=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1])) or []))' "$work/$name.out")
  run_vantor() { vantor_env "$work" "$bin" "$@"; }
  run_curl() { curl -fsS --config "$work/$name.cfg"; }
  run_curl_gzip() { curl -fsS --compressed -H 'Accept-Encoding: gzip' --config "$work/$name.cfg"; }
  # Rounds of the three, one after another, timed with the shell's own clock: a machine whose
  # speed drifts slows all three alike, and the median of the rounds' ratios follows vantor.
  local plain=() gz=() ours=() s e
  run_curl >/dev/null 2>&1 || true
  run_curl_gzip >/dev/null 2>&1 || true
  run_vantor "$@" >/dev/null 2>&1 || true
  for ((i = 0; i < runs; i++)); do
    s=${EPOCHREALTIME/./}
    run_curl >/dev/null 2>&1 || true
    e=${EPOCHREALTIME/./}
    plain+=($((e - s)))
    s=${EPOCHREALTIME/./}
    run_curl_gzip >/dev/null 2>&1 || true
    e=${EPOCHREALTIME/./}
    gz+=($((e - s)))
    s=${EPOCHREALTIME/./}
    run_vantor "$@" >/dev/null 2>&1 || true
    e=${EPOCHREALTIME/./}
    ours+=($((e - s)))
  done
  ms() { awk -v u="$(printf '%s\n' "$@" | median_of)" 'BEGIN {printf "%.1f", u / 1000}'; }
  # The median of vantor's time over the given one, round by round.
  ratio_to() { printf '%.2f' "$(paste <(printf '%s\n' "${ours[@]}") <(printf '%s\n' "$@") | ratios | median_of)"; }
  local plain_ms curl_ms vantor_ms ratio plain_ratio peak
  plain_ms=$(ms "${plain[@]}")
  curl_ms=$(ms "${gz[@]}")
  vantor_ms=$(ms "${ours[@]}")
  ratio=$(ratio_to "${gz[@]}")
  plain_ratio=$(ratio_to "${plain[@]}")
  peak=$(vantor_env "$work" /usr/bin/time -f %M "$bin" "$@" 2>&1 >/dev/null | tail -1)
  printf '%-40s %8s ms   (%s pages)\n' "curl, $name pages, uncompressed" "$plain_ms" "$pages"
  printf '%-40s %8s ms\n' "curl, $name pages, gzip" "$curl_ms"
  printf '%-40s %8s ms   %s %s, peak RSS %s KB\n' "vantor $name" "$vantor_ms" "$got" "$member" "$peak"
  printf '%-40s %8s\n' "ratio to uncompressed curl" "$plain_ratio"
  printf '%-40s %8s      (goal <= 1.3)\n' "ratio to gzip curl" "$ratio"
  awk -v r="$ratio" 'BEGIN {exit !(r <= 1.3)}' || { echo "bench-lists: $name wall time goal missed" >&2; status=1; }
}

bench_one "iap list" products iap list --package com.example.app --max-results "$page" --paginate
bench_one "reviews list" reviews reviews list --package com.example.app --max-results "$page" --paginate
exit $status
