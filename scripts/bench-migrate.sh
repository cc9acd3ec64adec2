#!/usr/bin/env bash
# Measures `vantor migrate fastlane` on a large fastlane tree against `cp -r` of the same tree
# followed by `sync -f` of the copy (the same durability: every file on disk when it ends):
# the median wall time of each over RUNS runs (each into an empty destination) and their
# ratio (goal: at most 1.2), the ratio against plain `cp -r` too, and vantor's peak resident
# memory (goal: under 32 MiB, whatever the tree size). Then the peak memory of `vantor sync
# import-images` of the migrated tree against the fake Play server (goal: under 32 MiB too;
# every file is streamed).
#
# The tree has LOCALES locales (default 40), each with the four listing texts, 20 changelogs,
# 8 phone screenshots of 2 MiB and the four single images of 1 MiB (about 20 MiB per locale,
# 800 MiB in all). It is built once and kept (delete it to rebuild).
#
# Usage: scripts/bench-migrate.sh [build dir]   (env: LOCALES, RUNS, WORK)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bin=$build/vantor-standalone
fake=$build/vantor-fake-play
locales=${LOCALES:-40}
runs=${RUNS:-3}
work=${WORK:-$build/bench-migrate}
tree=$work/fastlane-$locales
out=$work/out

source scripts/bench-lib.sh
require_tools bench-migrate python3 cp curl /usr/bin/time
require_built bench-migrate "$bin" "$fake"
mkdir -p "$work/home"
make_metadata_tree bench-migrate "$tree" "$locales" 20
files=$(find "$tree" -type f | wc -l)
tree_mb=$(du -sm "$tree" | cut -f1)
echo "tree: $tree ($files files, ${tree_mb} MiB)"

env_run() { vantor_env "$work" "$@"; }

empty_out() { rm -rf "$out"; }

cp_sync() { cp -r "$tree" "$out" && sync -f "$out"; }

cp_ms=$(median_fresh_ms empty_out cp -r "$tree" "$out")
cp_sync_ms=$(median_fresh_ms empty_out cp_sync)
migrate_ms=$(median_fresh_ms empty_out env_run "$bin" migrate fastlane --source "$tree" --output-dir "$out")
ratio=$(awk -v a="$migrate_ms" -v b="$cp_sync_ms" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')
ratio_plain=$(awk -v a="$migrate_ms" -v b="$cp_ms" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')
rm -rf "$out"
migrate_kb=$(env_run /usr/bin/time -f %M "$bin" migrate fastlane --source "$tree" --output-dir "$out" 2>&1 >/dev/null |
  tail -1)
copied=$(find "$out" -type f | wc -l)

# import-images of the migrated tree into an edit of the fake.
printf '{"edits":[{"id":"E1","package":"com.example.app","expiryTimeSeconds":"1893456000"}]}' >"$work/seed.json"
start_fake bench-migrate "$fake" "$work" "$work/seed.json"
import_kb=$(env_run /usr/bin/time -f %M "$bin" sync import-images --package com.example.app --edit E1 --dir "$out" \
  2>&1 >/dev/null | tail -1)
uploads=$(curl -fsS "http://127.0.0.1:$port/_fake/log" | grep -c '"path":"/upload/' || true)

printf '%-28s %8s ms\n' "cp -r" "$cp_ms"
printf '%-28s %8s ms\n' "cp -r, sync -f" "$cp_sync_ms"
printf '%-28s %8s ms\n' "vantor migrate fastlane" "$migrate_ms"
printf '%-28s %8s KB   (goal < 32768)\n' "migrate peak RSS" "$migrate_kb"
printf '%-28s %8s      (goal %s)\n' "files copied" "$copied" "$files"
printf '%-28s %8s KB   (goal < 32768)\n' "import-images peak RSS" "$import_kb"
printf '%-28s %8s      (goal %s)\n' "images uploaded" "$uploads" "$((locales * 12))"
printf '%-28s %8s\n' "ratio to cp -r" "$ratio_plain"
printf '%-28s %8s      (goal <= 1.2)\n' "ratio to cp -r, sync -f" "$ratio"

status=0
awk -v r="$ratio" 'BEGIN {exit !(r <= 1.2)}' || { echo "bench-migrate: wall time goal missed" >&2; status=1; }
[ "$migrate_kb" -lt 32768 ] || { echo "bench-migrate: migrate memory goal missed" >&2; status=1; }
[ "$import_kb" -lt 32768 ] || { echo "bench-migrate: import-images memory goal missed" >&2; status=1; }
[ "$copied" -eq "$files" ] || { echo "bench-migrate: not every file was copied" >&2; status=1; }
[ "$uploads" -eq "$((locales * 12))" ] || { echo "bench-migrate: not every image was uploaded" >&2; status=1; }
exit $status
