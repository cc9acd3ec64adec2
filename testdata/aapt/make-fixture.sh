#!/usr/bin/env bash
# Regenerates the binary manifest fixtures with Debian's aapt (packages aapt and
# android-framework-res), each from a manifest source:
#   manifest.axml, manifest.xmltree.txt   from AndroidManifest.xml and res/
#   services.axml, services.xmltree.txt   from services/AndroidManifest.xml: services whose
#                                         foregroundServiceType aapt writes as integer flags
# The .axml file is the compiled AndroidManifest.xml taken out of the built APK; the
# .xmltree.txt file is what `aapt dump xmltree` prints for it, the independent reading the
# tests compare against.
set -euo pipefail
cd "$(dirname "$0")"
framework=/usr/share/android-framework-res/framework-res.apk
command -v aapt >/dev/null || { echo "make-fixture: aapt not found (apt-get install aapt android-framework-res)" >&2; exit 1; }
[ -f "$framework" ] || { echo "make-fixture: $framework not found (apt-get install android-framework-res)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# compile NAME MANIFEST [aapt options...]
compile() {
  local name=$1 manifest=$2
  shift 2
  aapt package -f -M "$manifest" "$@" -I "$framework" -F "$work/$name.apk"
  unzip -p "$work/$name.apk" AndroidManifest.xml > "$name.axml"
  aapt dump xmltree "$work/$name.apk" AndroidManifest.xml > "$name.xmltree.txt"
  echo "make-fixture: wrote $name.axml ($(stat -c %s "$name.axml") bytes) and $name.xmltree.txt" >&2
}

compile manifest AndroidManifest.xml -S res
compile services services/AndroidManifest.xml
