#!/usr/bin/env bash
# Measures `vantor release` of a large random bundle against the fake Play server
# (vantor-fake-play --discard-uploads, which counts the bytes it receives and keeps none, and
# keeps connections open as a real server does) next to the two floors of the same work:
# `curl -T` of the same file to the same fake (the sending) and `openssl dgst -sha256` of it
# (the hashing; the release computes the file's SHA-256 beside the sending, to check the
# digest the server answers). For each size: the median wall time of each over RUNS runs, the
# ratio of the release to the slower floor (goal: at most 1.1), vantor's peak resident memory
# (goal: under 32 MiB whatever the size) and the connections the checked release opened
# (goal: 1). The release is sent in 16 MiB chunks through a resumable session, curl in one
# request.
#
# The bundles are random bytes, written once into WORK and kept (delete them to rebuild).
#
# Usage: scripts/bench-release-upload.sh [build dir]   (env: RUNS, SIZES_MB, WORK)
#   SIZES_MB defaults to "256 512 2048"; e.g. SIZES_MB=512 for a quick run.
#   Bulk data is hashed by libcrypto, in the release as in `openssl dgst`: to measure a
#   processor without the SHA extensions on one with them, hide them from libcrypto in both,
#   OPENSSL_ia32cap=':~0x20000000' (passed on to the release).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-lib.sh
build=${1:-build}
runs=${RUNS:-3}
sizes=${SIZES_MB:-256 512 2048}
work=${WORK:-$build/bench-release}
vantor="$build/vantor-standalone"
fake_play="$build/vantor-fake-play"

require_tools bench-release-upload curl openssl /usr/bin/time
require_built bench-release-upload "$vantor" "$fake_play"
mkdir -p "$work"
work=$(cd "$work" && pwd)

# The fake, seeded with an app whose next bundle gets version code 42.
printf '%s\n' '{"apps":{"com.example.app":{"bundles":[{"versionCode":41}]}}}' >"$work/seed.json"
start_fake bench-release-upload "$fake_play" "$work" "$work/seed.json" --discard-uploads
base="http://127.0.0.1:$port"

# The environment of a standalone run against the fake.
run_env=(env -i PATH=/usr/bin:/bin HOME="$work" VANTOR_CONFIG_PATH="$work/none.json" VANTOR_AUDIT=off
  VANTOR_NO_STAR_PROMPT=1 VANTOR_NO_UPDATE=1 VANTOR_OAUTH_TOKEN_PATH="$work/token.json"
  VANTOR_OAUTH_CLIENT_ID=x VANTOR_OAUTH_CLIENT_SECRET=y VANTOR_API_BASE_URL="$base/")
if [ -n "${OPENSSL_ia32cap:-}" ]; then run_env+=(OPENSSL_ia32cap="$OPENSSL_ia32cap"); fi

for mb in $sizes; do
  bundle="$work/random-${mb}m.aab"
  if [ ! -f "$bundle" ]; then
    echo "bench-release-upload: writing $mb MiB of random bytes to $bundle ..." >&2
    head -c "$((mb * 1048576))" /dev/urandom >"$bundle.tmp"
    mv "$bundle.tmp" "$bundle"
  fi
  release=("${run_env[@]}" "$vantor" release --package com.example.app --bundle "$bundle" --track internal)
  # One checked run of each first: the release must succeed (the fake completes an upload
  # only once it has counted every byte) and the sink must have counted every byte of curl's.
  curl -fsS -X DELETE "$base/_fake/log" >/dev/null
  out=$("${release[@]}" 2>&1) || { echo "bench-release-upload: release failed: $out" >&2; exit 1; }
  connections=$(curl -fsS "$base/_fake/log" | grep -o '"connection":"[^"]*"' | sort -u | wc -l)
  sent=$(curl -sS -T "$bundle" "$base/_fake/sink")
  [ "$sent" = "{\"bytes\":$((mb * 1048576))}" ] || { echo "bench-release-upload: curl sent $sent" >&2; exit 1; }

  curl_ms=$(median_ms curl -sS -o /dev/null -T "$bundle" "$base/_fake/sink")
  openssl_ms=$(median_ms openssl dgst -sha256 "$bundle")
  vantor_ms=$(median_ms "${release[@]}")
  floor_ms=$((curl_ms > openssl_ms ? curl_ms : openssl_ms))
  ratio=$(awk -v a="$vantor_ms" -v b="$floor_ms" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')
  printf '%5s MiB  %-24s %8s ms   peak %7s KB\n' "$mb" "curl -T" "$curl_ms" \
    "$(peak_kb curl -sS -o /dev/null -T "$bundle" "$base/_fake/sink")"
  printf '%5s MiB  %-24s %8s ms   peak %7s KB\n' "$mb" "openssl dgst -sha256" "$openssl_ms" \
    "$(peak_kb openssl dgst -sha256 "$bundle")"
  printf '%5s MiB  %-24s %8s ms   peak %7s KB   connections %s   ratio %s (to the slower floor, %s ms; goal 1.1)\n' \
    "$mb" "vantor release --bundle" "$vantor_ms" "$(peak_kb "${release[@]}")" "$connections" "$ratio" "$floor_ms"
done
