#!/usr/bin/env bash
# Measures what long lists cost in memory.
#
# `vantor users list --paginate` of USERS users against `vantor iap list --paginate` of as many
# in-app products, both from the fake Play server (vantor-fake-play) PAGE items a page
# (defaults 20,000 and 1,000): peak resident memory, the bytes printed, and the memory above
# the program's own footprint (the peak of `vantor audit path`) per printed byte, in JSON and
# with --output table. Goal: users at most 1.5 times iap.
#
# `vantor audit list` over a generated audit log of LINES lines (default 300,000, about 143
# bytes each): peak resident memory with --limit 0, with --limit 0 --output table and with the
# default limit. Goal: --limit 0 under the log's size plus 40 MB.
#
# Usage: scripts/bench-list-memory.sh [build dir]   (env: USERS, PAGE, LINES, WORK; BIN to
# measure another vantor binary against the same fake)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bin=${BIN:-$build/vantor-standalone}
fake=$build/vantor-fake-play
users=${USERS:-20000}
page=${PAGE:-1000}
lines=${LINES:-300000}
work=${WORK:-$build/bench-list-memory}
. scripts/bench-lib.sh

require_tools bench-list-memory python3 /usr/bin/time
require_built bench-list-memory "$bin" "$fake"
rm -rf "$work"
mkdir -p "$work/home"

python3 - "$work/seed.json" "$users" <<'PY'
import json, sys
out, n = sys.argv[1], int(sys.argv[2])
perms = ["CAN_VIEW_FINANCIAL_DATA_GLOBAL", "CAN_MANAGE_TRACK_APKS_GLOBAL", "CAN_REPLY_TO_REVIEWS_GLOBAL"]
users = [{
    "email": "user%05d@example.com" % i, "name": "developers/123/users/user%05d@example.com" % i,
    "accessState": "ACCESS_GRANTED", "developerAccountPermissions": perms[: 1 + i % 3],
    "expirationTime": "2027-01-%02dT00:00:00Z" % (1 + i % 28),
} for i in range(n)]
iap = [{
    "packageName": "com.example.app", "sku": "sku_%05d" % i, "status": "active", "purchaseType": "managedUser",
    "defaultLanguage": "en-US", "defaultPrice": {"currency": "USD", "priceMicros": str(990000 + i)},
    "listings": {"en-US": {"title": "Coins pack %d" % i, "description": "A pack of %d coins." % (i * 10)}},
} for i in range(n)]
json.dump({"apps": {"com.example.app": {}}, "users": {"123": users},
           "monetization": {"com.example.app": {"inappproducts": iap}}}, open(out, "w"))
PY

start_fake bench-list-memory "$fake" "$work" "$work/seed.json"

# peak_and_bytes <out file> <vantor arguments>...: "<peak KB> <bytes printed>".
peak_and_bytes() {
  local out=$1
  shift
  local peak
  peak=$(vantor_env "$work" /usr/bin/time -f %M "$bin" "$@" 2>&1 >"$out" | tail -1)
  echo "$peak $(stat -c %s "$out")"
}

base=$(vantor_env "$work" /usr/bin/time -f %M "$bin" audit path 2>&1 >/dev/null | tail -1)
printf '%-44s %8s KB\n' "vantor's own footprint (audit path)" "$base"
status=0
for format in json table; do
  read -r upeak ubytes < <(peak_and_bytes "$work/users.out" users list --developer 123 --page-size "$page" \
    --paginate --output "$format")
  read -r ipeak ibytes < <(peak_and_bytes "$work/iap.out" iap list --package com.example.app \
    --max-results "$page" --paginate --output "$format")
  uper=$(awk -v p="$upeak" -v b="$base" -v n="$ubytes" 'BEGIN {printf "%.2f", (p - b) * 1024 / n}')
  iper=$(awk -v p="$ipeak" -v b="$base" -v n="$ibytes" 'BEGIN {printf "%.2f", (p - b) * 1024 / n}')
  ratio=$(awk -v u="$uper" -v i="$iper" 'BEGIN {printf "%.2f", u / i}')
  printf '%-44s %8s KB  %10s bytes  %s B/byte\n' "users list --paginate ($format)" "$upeak" "$ubytes" "$uper"
  printf '%-44s %8s KB  %10s bytes  %s B/byte\n' "iap list --paginate ($format)" "$ipeak" "$ibytes" "$iper"
  printf '%-44s %8s      (goal <= 1.5)\n' "users / iap, memory per printed byte" "$ratio"
  awk -v r="$ratio" 'BEGIN {exit !(r <= 1.5)}' || { echo "bench-list-memory: users $format goal missed" >&2; status=1; }
done

# The audit log: commands of a build machine, one in ten failed.
log="$work/audit.log"
python3 - "$log" "$lines" <<'PY'
import sys
out, n = sys.argv[1], int(sys.argv[2])
cmds = ["tracks list", "edits insert", "bundles upload", "listings get", "reviews list"]
with open(out, "w") as f:
    for i in range(n):
        err = i % 10 == 0
        f.write('{"timestamp":"2026-%02d-%02dT%02d:%02d:%02d.%03dZ","command":"vantor %s","args":["--package",'
                '"com.example.app%d"],"status":"%s","duration_ms":%d%s}\n'
                % (1 + i % 12, 1 + i % 28, i % 24, i % 60, i % 60, i % 1000, cmds[i % 5], i % 7,
                   "error" if err else "ok", 100 + i % 5000, ',"error":"not_found"' if err else ""))
PY
size=$(stat -c %s "$log")
printf '%-44s %8s KB  (%s lines)\n' "audit log" "$((size / 1024))" "$lines"
goal=$((size / 1024 + 40 * 1024))
for args in "--limit 0" "--limit 0 --output table" ""; do
  # shellcheck disable=SC2086
  read -r peak bytes < <(VANTOR_AUDIT_LOG="$log" peak_and_bytes "$work/audit.out" audit list $args)
  printf '%-44s %8s KB  %10s bytes\n' "audit list ${args:-(default limit)}" "$peak" "$bytes"
  if [ -n "$args" ] && [ "$peak" -ge "$goal" ]; then
    echo "bench-list-memory: audit list $args peaks over the log's size plus 40 MB" >&2
    status=1
  fi
done
exit $status
