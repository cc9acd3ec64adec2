#!/usr/bin/env bash
# Times the commands that build the whole command tree on every run (search, completion and
# docs generate) against `vantor --help`, which builds only the light catalog stubs: the
# median wall time over many runs of each (after one warm-up run), and the ratio. Both
# programs are measured: the relay build (vantor) and the standalone build
# (vantor-standalone), whose catalogs differ. The goal is a ratio of at most 3.
#
# Usage: scripts/bench-discovery.sh [build-dir]   (env: RUNS)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${RUNS:-200}

source scripts/bench-lib.sh

export VANTOR_AUDIT=off
for bin in "$build/vantor" "$build/vantor-standalone"; do
  require_built bench-discovery "$bin"
  help_ms=$(median_ms "$bin" --help)
  printf '%-52s %8s ms\n' "$(basename "$bin") --help" "$help_ms"
  for args in 'search "upload bundle"' 'completion zsh' 'docs generate --output-file -'; do
    eval "set -- $args"
    ms=$(median_ms "$bin" "$@")
    ratio=$(awk -v a="$ms" -v b="$help_ms" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')
    printf '%-52s %8s ms   ratio %s\n' "$(basename "$bin") $args" "$ms" "$ratio"
  done
done
