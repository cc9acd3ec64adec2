#!/usr/bin/env bash
# Regenerates the binary manifest fixture from AndroidManifest.xml and res/ with Debian's
# aapt (packages aapt and android-framework-res):
#   manifest.axml         the compiled AndroidManifest.xml taken out of the built APK
#   manifest.xmltree.txt  what `aapt dump xmltree` prints for it, the independent reading
#                         the tests compare against
set -euo pipefail
cd "$(dirname "$0")"
framework=/usr/share/android-framework-res/framework-res.apk
command -v aapt >/dev/null || { echo "make-fixture: aapt not found (apt-get install aapt android-framework-res)" >&2; exit 1; }
[ -f "$framework" ] || { echo "make-fixture: $framework not found (apt-get install android-framework-res)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
aapt package -f -M AndroidManifest.xml -S res -I "$framework" -F "$work/fixture.apk"
unzip -p "$work/fixture.apk" AndroidManifest.xml > manifest.axml
aapt dump xmltree "$work/fixture.apk" AndroidManifest.xml > manifest.xmltree.txt
echo "make-fixture: wrote manifest.axml ($(stat -c %s manifest.axml) bytes) and manifest.xmltree.txt" >&2
