#!/usr/bin/env bash
# Measures `vantor generated-apks download` of a large answer from the fake Play server (a
# generated body, streamed by the fake) next to `curl -o` of the same URL: the median wall
# time of each over RUNS runs, their ratio (goal: at most 1.2) and vantor's peak resident
# memory (goal: under 32 MiB whatever the size).
#
# Usage: scripts/bench-apk-download.sh [build dir]   (env: RUNS, SIZE_MB, WORK)
#   SIZE_MB defaults to 1024.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-lib.sh
build=${1:-build}
runs=${RUNS:-3}
mb=${SIZE_MB:-1024}
work=${WORK:-$build/bench-apk-download}
vantor="$build/vantor-standalone"
require_tools bench-apk-download curl /usr/bin/time
require_built bench-apk-download "$vantor" "$build/vantor-fake-play"
mkdir -p "$work/home" "$work/out"
work=$(cd "$work" && pwd)

size=$((mb * 1048576))
printf '{"apps":{"com.example.app":{"generatedApks":{"5":[{"generatedUniversalApk":{"downloadId":"big"}}]},%s}}}\n' \
  "\"downloads\":{\"big\":$size}" >"$work/seed.json"
start_fake bench-apk-download "$build/vantor-fake-play" "$work" "$work/seed.json"
url="http://127.0.0.1:$port/androidpublisher/v3/applications/com.example.app/generatedApks/5/downloads/big:download?alt=media"
# A plain env, not vantor_env: /usr/bin/time runs programs, not shell functions.
download=(env HOME="$work/home" VANTOR_CONFIG_PATH="$work/none.json" VANTOR_AUDIT=off VANTOR_NO_STAR_PROMPT=1
  VANTOR_NO_UPDATE=1 VANTOR_OAUTH_TOKEN_PATH="$work/token.json" VANTOR_OAUTH_CLIENT_ID=x
  VANTOR_OAUTH_CLIENT_SECRET=y VANTOR_API_BASE_URL="http://127.0.0.1:$port/" "$vantor" generated-apks download --package com.example.app --version-code 5
  --download-id big --output "$work/out")

# One checked run of each first: both must write every byte.
out=$("${download[@]}" 2>&1) || { echo "bench-apk-download: download failed: $out" >&2; exit 1; }
[ "$(stat -c %s "$work/out/com.example.app_5_big.apk")" = "$size" ] ||
  { echo "bench-apk-download: vantor wrote $(stat -c %s "$work/out/com.example.app_5_big.apk") bytes" >&2; exit 1; }
curl -sSf -o "$work/curl.apk" "$url"
[ "$(stat -c %s "$work/curl.apk")" = "$size" ] || { echo "bench-apk-download: curl wrote too little" >&2; exit 1; }
cmp -s "$work/curl.apk" "$work/out/com.example.app_5_big.apk" || { echo "bench-apk-download: the files differ" >&2; exit 1; }

curl_ms=$(median_ms curl -sSf -o "$work/curl.apk" "$url")
vantor_ms=$(median_ms "${download[@]}")
ratio=$(awk -v a="$vantor_ms" -v b="$curl_ms" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')
printf '%5s MiB  %-26s %8s ms   peak %7s KB\n' "$mb" "curl -o" "$curl_ms" \
  "$(peak_kb curl -sSf -o "$work/curl.apk" "$url")"
printf '%5s MiB  %-26s %8s ms   peak %7s KB   ratio %s\n' "$mb" "vantor generated-apks download" "$vantor_ms" \
  "$(peak_kb "${download[@]}")" "$ratio"
rm -f "$work/curl.apk" "$work/out/com.example.app_5_big.apk"
