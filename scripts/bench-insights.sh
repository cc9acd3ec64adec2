#!/usr/bin/env bash
# Measures `vantor insights weekly` on a large installs export saved as UTF-16LE with its
# byte-order mark (as the Play Console writes them) against `iconv -f UTF-16LE -t UTF-8` of
# the same file (one pass that only decodes): the median wall time of each over RUNS runs,
# their ratio (goal: at most 2), and vantor's peak resident memory (goal: under 20 MiB).
#
# The export is built once with python3 and kept (delete it to rebuild): the installs
# columns of the Play Console, one row per day, package and country for August 2026, numbers
# above 999 written with thousands separators inside quotes.
#
# Usage: scripts/bench-insights.sh [path/to/vantor]   (env: RUNS, SIZE_MB, WORK)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/vantor}
runs=${RUNS:-5}
size_mb=${SIZE_MB:-300}
work=${WORK:-build/bench-insights}
export_file="$work/installs_utf16le.csv"

source scripts/bench-lib.sh
require_tools bench-insights python3 iconv /usr/bin/time
require_built bench-insights "$bin"
mkdir -p "$work"

if [ ! -f "$export_file" ]; then
  echo "bench-insights: building a ${size_mb} MB UTF-16LE export in $export_file ..." >&2
  python3 - "$export_file" "$size_mb" <<'PY'
import os, random, sys

out, size_mb = sys.argv[1], int(sys.argv[2])
target = size_mb << 20
rng = random.Random(7)
header = ("Date,Package Name,Country,Daily Device Installs,Daily Device Uninstalls,Daily Device Upgrades,"
          "Total User Installs,Daily User Installs,Daily User Uninstalls,Active Device Installs,Install events,"
          "Update events,Uninstall events\r\n")
packages = ["com.example.app", "com.example.app.pro", "com.example.other"]
countries = ["US", "DE", "FR", "GB", "JP", "BR", "IN", "KR", "ES", "IT", "CA", "AU", "MX", "NL", "SE", "PL"]

def number():
    n = rng.randrange(0, 200000)
    return '"{:,}"'.format(n) if n > 999 else str(n)

with open(out + ".tmp", "wb") as f:
    f.write(b"\xff\xfe")
    written = 2
    f.write(header.encode("utf-16-le"))
    written += 2 * len(header)
    day = 0
    while written < target:
        lines = []
        for _ in range(2000):
            date = "2026-08-%02d" % (day % 31 + 1)
            day += 1
            pkg = packages[day % 3]
            row = ",".join([date, pkg, countries[day % 16]] + [number() for _ in range(10)]) + "\r\n"
            lines.append(row)
        chunk = "".join(lines).encode("utf-16-le")
        f.write(chunk)
        written += len(chunk)
os.replace(out + ".tmp", out)
PY
fi

file_mb=$(( $(stat -c %s "$export_file") / 1048576 ))
echo "export: $export_file (${file_mb} MB)"

insights=("$bin" insights weekly --package com.example.app --week 2026-08-17 --installs-file "$export_file")
"${insights[@]}" >/dev/null || { echo "bench-insights: vantor insights weekly failed" >&2; exit 1; }
iconv_ms=$(median_ms iconv -f UTF-16LE -t UTF-8 "$export_file")
vantor_ms=$(median_ms "${insights[@]}")
ratio=$(awk -v a="$vantor_ms" -v b="$iconv_ms" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')
printf '%-36s %8s ms   peak %7s KB\n' "iconv -f UTF-16LE -t UTF-8" "$iconv_ms" \
  "$(peak_kb iconv -f UTF-16LE -t UTF-8 "$export_file")"
printf '%-36s %8s ms   peak %7s KB   ratio %s\n' "vantor insights weekly" "$vantor_ms" \
  "$(peak_kb "${insights[@]}")" "$ratio"
