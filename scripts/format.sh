#!/usr/bin/env bash
# Formats every tracked C++ source with clang-format and the committed .clang-format; the
# generated descriptor table is left as its generator writes it.
#   scripts/format.sh          rewrite the files in place
#   scripts/format.sh --check  list the files that differ and exit 1 when any does
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cc' '*.h' | grep -v '_gen\.\(cc\|h\)$')
if [ "${1:-}" = "--check" ]; then
  differing="$(clang-format --dry-run -Werror "${files[@]}" 2>&1 | grep -o '^[^:]*\.\(cc\|h\)' | sort -u || true)"
  [ -z "$differing" ] || { echo "$differing"; exit 1; }
else
  clang-format -i "${files[@]}"
fi
