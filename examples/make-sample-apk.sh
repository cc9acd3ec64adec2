#!/usr/bin/env bash
# Rebuilds examples/sample.apk, the small real APK that the README's main command scans,
# from the sources in examples/sample/ (manifest text, resources, an asset). Needs Debian's
# aapt, android-framework-res and zipalign packages; the APK is committed, so building and
# testing vantor never need them.
set -euo pipefail
cd "$(dirname "$0")"
framework=/usr/share/android-framework-res/framework-res.apk
for tool in aapt zipalign; do
  command -v "$tool" >/dev/null || { echo "make-sample-apk: $tool not found (apt-get install aapt android-framework-res zipalign)" >&2; exit 1; }
done
[ -f "$framework" ] || { echo "make-sample-apk: $framework not found (apt-get install android-framework-res)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
aapt package -f -M sample/AndroidManifest.xml -S sample/res -A sample/assets -I "$framework" -F "$work/unaligned.apk"
# Stored entries start on 4-byte boundaries, as release tooling leaves them.
zipalign -f -p 4 "$work/unaligned.apk" sample.apk
echo "make-sample-apk: wrote examples/sample.apk ($(stat -c %s sample.apk) bytes)" >&2
