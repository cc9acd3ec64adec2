#!/usr/bin/env bash
# Measures `vantor preflight` on a large synthetic app bundle against `unzip -t` on the same
# file (which inflates and checks every entry once): the median wall time of each over RUNS
# runs, their ratio (goal: at most 1.2), and vantor's peak resident memory (goal: under
# 100 MB on a 500 MB bundle).
#
# The bundle is built once with python3's zipfile and kept (delete it to rebuild): the real
# protocol-buffer manifest of a bundle from testdata/bundletool/, then many large
# dex, native-library and asset entries, some stored and some deflated.
#
# Usage: scripts/bench-preflight.sh [path/to/vantor]   (env: RUNS, SIZE_MB, WORK)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/vantor}
runs=${RUNS:-5}
size_mb=${SIZE_MB:-500}
work=${WORK:-build/bench-preflight}
bundle="$work/big.aab"
source_aab=${SOURCE_AAB:-testdata/bundletool/install-time-permanent-modules.aab}

for tool in python3 unzip /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench-preflight: $tool not found" >&2; exit 1; }
done
[ -x "$bin" ] || { echo "bench-preflight: $bin not built (make build)" >&2; exit 1; }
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

file_mb=$(( $(stat -c %s "$bundle") / 1048576 ))
entries=$(unzip -Z1 "$bundle" | wc -l)
echo "bundle: $bundle (${file_mb} MB, $entries entries)"

source scripts/bench-lib.sh

unzip_ms=$(median_ms unzip -tqq "$bundle")
vantor_ms=$(median_ms "$bin" preflight --file "$bundle")
ratio=$(awk -v a="$vantor_ms" -v b="$unzip_ms" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')
printf '%-36s %8s ms   peak %6s KB\n' "unzip -t" "$unzip_ms" "$(peak_kb unzip -tqq "$bundle")"
printf '%-36s %8s ms   peak %6s KB   ratio %s\n' "vantor preflight --file" "$vantor_ms" \
  "$(peak_kb "$bin" preflight --file "$bundle")" "$ratio"
