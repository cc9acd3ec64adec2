#!/usr/bin/env bash
# Measures `vantor sync apply` on plans of 200 and 2,000 small image uploads against the fake
# Play server (vantor-fake-play), and the receipt bookkeeping of one effect: one encode and
# one atomic write of the whole receipt, which every effect costs so that a crash loses at
# most the effect in flight.
#
# Reported: for each plan the wall time of the apply, per effect, and its peak resident
# memory (goal: under 64 MiB); the bookkeeping per effect at both receipt sizes, timed over
# the same receipt code by the test binary (SyncReceiptBench), and their ratio (goal: at
# 2,000 effects at most 10 times the cost at 200, that is no faster growth than the
# receipt's size); and the requests of each apply (goal: one images list and one upload per
# effect, plus the token grant).
#
# The trees have 8 phone screenshots of a few bytes per locale (25 and 250 locales) and no
# listing texts; they are built once and kept (delete them to rebuild).
#
# Usage: scripts/bench-sync-apply.sh [build dir]   (env: WORK)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-lib.sh
build=${1:-build}
bin=$build/vantor-standalone
fake=$build/vantor-fake-play
tests=$build/vantor_tests
work=${WORK:-$build/bench-sync-apply}

require_tools bench-sync-apply python3 curl /usr/bin/time
require_built bench-sync-apply "$bin" "$fake" "$tests"
mkdir -p "$work/home"
work=$(cd "$work" && pwd)

for effects in 200 2000; do
  tree=$work/metadata-$effects
  [ -d "$tree" ] && continue
  python3 - "$tree.tmp" "$effects" <<'PY'
import os, sys

root, effects = sys.argv[1], int(sys.argv[2])
for i in range(effects):
    d = os.path.join(root, "l%03d-XX" % (i // 8), "images", "phoneScreenshots")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "%02d.png" % (i % 8)), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + ("image %d\n" % i).encode())
PY
  mv "$tree.tmp" "$tree"
done

printf '{"edits":[{"id":"E1","package":"com.example.app","expiryTimeSeconds":"1893456000"}]}' >"$work/seed.json"
start_fake "$(basename "$0")" "$fake" "$work" "$work/seed.json"

vantor() {
  HOME="$work/home" VANTOR_CONFIG_PATH="$work/none.json" VANTOR_NO_STAR_PROMPT=1 VANTOR_NO_UPDATE=1 VANTOR_AUDIT=off \
    VANTOR_OAUTH_TOKEN_PATH="$work/token.json" VANTOR_OAUTH_CLIENT_ID=x VANTOR_OAUTH_CLIENT_SECRET=y \
    VANTOR_API_BASE_URL="http://127.0.0.1:$port/" "$@"
}

status=0
for effects in 200 2000; do
  # A fresh edit for each plan, planned, then applied from an empty receipt.
  curl -fsS -X PUT --data-binary @"$work/seed.json" "http://127.0.0.1:$port/_fake/state" >/dev/null
  plan=$work/plan-$effects.json
  rm -f "$plan" "$plan.receipt.json"
  vantor "$bin" sync plan --package com.example.app --edit E1 --dir "$work/metadata-$effects" --plan-file "$plan" \
    >/dev/null
  planned=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["effects"] or []))' "$plan")
  curl -fsS -X DELETE "http://127.0.0.1:$port/_fake/log" >/dev/null
  s=$(date +%s%N)
  peak_kb=$(vantor /usr/bin/time -f %M "$bin" sync apply --plan-file "$plan" 2>&1 >/dev/null | tail -1)
  e=$(date +%s%N)
  apply_ms=$(((e - s) / 1000000))
  requests=$(curl -fsS "http://127.0.0.1:$port/_fake/log" | grep -vc '"path":"/token"' || true)
  complete=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["status"])' "$plan.receipt.json")
  printf '%-28s %8s effects, %s ms, %s ms per effect, receipt %s\n' "apply $effects" "$planned" "$apply_ms" \
    "$(awk -v a="$apply_ms" -v n="$planned" 'BEGIN {printf "%.2f", a / n}')" "$complete"
  printf '%-28s %8s KB   (goal < 65536)\n' "  peak RSS" "$peak_kb"
  printf '%-28s %8s      (goal %s)\n' "  API requests" "$requests" "$((2 * effects))"
  [ "$planned" -eq "$effects" ] && [ "$complete" = complete ] || { echo "bench-sync-apply: apply $effects incomplete" >&2; status=1; }
  [ "$peak_kb" -lt 65536 ] || { echo "bench-sync-apply: memory goal missed at $effects" >&2; status=1; }
  [ "$requests" -eq $((2 * effects)) ] || { echo "bench-sync-apply: request count goal missed at $effects" >&2; status=1; }
done

# The bookkeeping of one effect at both receipt sizes: "bookkeeping <entries> <bytes> <us>".
bench=$(TEST_TMPDIR="$work" "$tests" --gtest_also_run_disabled_tests --gtest_filter='SyncReceiptBench.*' | grep '^bookkeeping ')
small_us=$(awk '$2 == 200 {print $4}' <<<"$bench")
large_us=$(awk '$2 == 2000 {print $4}' <<<"$bench")
while read -r _ entries bytes us; do
  printf '%-28s %8s us per effect (receipt of %s bytes)\n' "bookkeeping at $entries" "$us" "$bytes"
done <<<"$bench"
ratio=$(awk -v a="$large_us" -v b="$small_us" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')
printf '%-28s %8s      (goal <= 10)\n' "  2,000 / 200" "$ratio"
awk -v r="$ratio" 'BEGIN {exit !(r <= 10)}' || { echo "bench-sync-apply: bookkeeping growth goal missed" >&2; status=1; }
exit $status
