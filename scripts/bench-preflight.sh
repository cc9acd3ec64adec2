#!/usr/bin/env bash
# Measures `vantor preflight` against `unzip -t` on the same file (which inflates and checks
# every entry once): the median wall time of each over RUNS runs, their ratio, and vantor's
# peak resident memory, for three kinds of archive:
#   - a large synthetic app bundle (goal: ratio at most 0.25, peak under 100 MB);
#   - an archive of 100,000 tiny entries (goal: ratio at most 2);
#   - each real archive under testdata/ and examples/ (goal: ratio at most 1.0, at most 0.6
#     over 1 MB).
#
# The synthetic archives are built once with python3's zipfile and kept (delete them to
# rebuild). The bundle holds the real protocol-buffer manifest of a bundle from
# testdata/bundletool/, then many large dex, native-library and asset entries, some stored and
# some deflated; the many-entry archive holds short deflated texts.
#
# Usage: scripts/bench-preflight.sh [path/to/vantor]   (env: RUNS, SMALL_RUNS, SIZE_MB, WORK)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/vantor}
runs=${RUNS:-5}
small_runs=${SMALL_RUNS:-21}
size_mb=${SIZE_MB:-500}
work=${WORK:-build/bench-preflight}
bundle="$work/big.aab"
many="$work/many-entries.zip"
source_aab=${SOURCE_AAB:-testdata/bundletool/install-time-permanent-modules.aab}

source scripts/bench-lib.sh
require_tools bench-preflight python3 unzip /usr/bin/time
require_built bench-preflight "$bin"
mkdir -p "$work"

if [ ! -f "$bundle" ]; then
  [ -f "$source_aab" ] || { echo "bench-preflight: $source_aab not found (set SOURCE_AAB to a real .aab)" >&2; exit 1; }
  unzip -p "$source_aab" base/manifest/AndroidManifest.xml >"$work/AndroidManifest.pb"
  echo "bench-preflight: building a ${size_mb} MB bundle in $bundle ..." >&2
  python3 - "$bundle" "$work/AndroidManifest.pb" "$size_mb" <<'PY'
import os, sys, zipfile

out, manifest_path, size_mb = sys.argv[1], sys.argv[2], int(sys.argv[3])
MB = 1 << 20
# Deflated entries hold bytes of 16 distinct values (about half compressible, like code);
# stored entries hold random bytes (incompressible, like media).
table = bytes((i % 16) * 17 for i in range(256))

def compressible(n):
    return os.urandom(n).translate(table)

def incompressible(n):
    return os.urandom(n)

# Shares of the target size (as bytes in the file): dex 40%, native libraries 30%, assets 30%.
target = size_mb * MB
plan = []  # (name, size, stored)
dex_size = 8 * MB
for i in range(max(1, int(target * 0.40 / (dex_size * 0.55)))):
    plan.append(("base/dex/classes%s.dex" % ("" if i == 0 else i + 1), dex_size, False))
lib_size = 6 * MB
abis = ["arm64-v8a", "armeabi-v7a", "x86_64"]
n_libs = max(1, int(target * 0.30 / (lib_size * 0.78)))
for i in range(n_libs):
    plan.append(("base/lib/%s/libnative%d.so" % (abis[i % 3], i), lib_size, i % 2 == 0))
asset_size = 4 * MB
n_assets = max(1, int(target * 0.30 / (asset_size * 0.78)))
for i in range(n_assets):
    plan.append(("base/assets/data/blob%03d.bin" % i, asset_size, i % 2 == 0))

with zipfile.ZipFile(out + ".tmp", "w", allowZip64=True) as z:
    z.writestr(zipfile.ZipInfo("BundleConfig.pb"), b"\n\x05\n\x031.0")
    info = zipfile.ZipInfo("base/manifest/AndroidManifest.xml")
    info.compress_type = zipfile.ZIP_DEFLATED
    z.writestr(info, open(manifest_path, "rb").read())
    z.writestr(zipfile.ZipInfo("base/resources.pb"), b"\x00" * 64)
    for name, size, stored in plan:
        info = zipfile.ZipInfo(name)
        info.compress_type = zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED
        data = incompressible(size) if stored else compressible(size)
        z.writestr(info, data, compresslevel=1)
os.replace(out + ".tmp", out)
PY
fi

if [ ! -f "$many" ]; then
  echo "bench-preflight: building a 100,000-entry archive in $many ..." >&2
  python3 - "$many" <<'PY'
import sys, zipfile

out = sys.argv[1]
with zipfile.ZipFile(out + ".tmp", "w", compression=zipfile.ZIP_DEFLATED) as z:
    z.writestr("AndroidManifest.xml", b"\x03\x00\x08\x00" + b"\x00" * 4)
    for i in range(100000):
        z.writestr("res/raw/f%06d.txt" % i, ("entry %d of many\n" % i).encode())
import os
os.replace(out + ".tmp", out)
PY
fi

# pairs <runs> <archive>: after one warm-up of each, runs `unzip -t` and vantor in turn, runs
# times each, and prints one line per pair: unzip's and vantor's wall times in microseconds.
# Taken in turn, each pair sees the same load of the machine. The clock is the shell's own
# (EPOCHREALTIME): a `date` child around each run would add its own start-up to both times.
pairs() {
  local n=$1 file=$2 s m e
  unzip -tqq "$file" >/dev/null 2>&1 || true
  "$bin" preflight --file "$file" >/dev/null 2>&1 || true
  for ((i = 0; i < n; i++)); do
    s=${EPOCHREALTIME/./}
    unzip -tqq "$file" >/dev/null 2>&1 || true
    m=${EPOCHREALTIME/./}
    "$bin" preflight --file "$file" >/dev/null 2>&1 || true
    e=${EPOCHREALTIME/./}
    echo "$((m - s)) $((e - m))"
  done
}

# compare <label> <runs> <goal> <archive>: one row of figures for the archive: the median
# wall time of each, vantor's peak memory, and the median of the pairs' ratios.
compare() {
  local label=$1 n=$2 goal=$3 file=$4
  pairs "$n" "$file" | sort -n -k1 | awk -v label="$label" -v goal="$goal" \
    -v kb="$(( $(stat -c %s "$file") / 1024 ))" -v entries="$(unzip -Z1 "$file" | wc -l)" \
    -v peak="$(peak_kb "$bin" preflight --file "$file")" '
    function median(a, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
      return a[int((n + 1) / 2)]
    }
    { u[NR] = $1; v[NR] = $2; r[NR] = ($1 > 0 ? $2 / $1 : 0) }
    END {
      printf "%-44s %7s KB %6d entries  unzip -t %8.1f ms  vantor %8.1f ms  peak %7s KB  ratio %.2f (goal %s)\n",
        label, kb, entries, median(u, NR) / 1000, median(v, NR) / 1000, peak, median(r, NR), goal
    }'
}

compare "many tiny entries" "$runs" 2.0 "$many"
while IFS= read -r f; do
  goal=1.0
  [ "$(stat -c %s "$f")" -gt 1048576 ] && goal=0.6
  compare "$f" "$small_runs" "$goal" "$f"
done < <(find testdata examples -type f \( -name '*.apk' -o -name '*.aab' -o -name '*.zip' \) | sort)
compare "big bundle" "$runs" 0.25 "$bundle"
