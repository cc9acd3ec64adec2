#!/usr/bin/env bash
# Fuzzes the whole offline scan (fuzz/preflight_fuzzer.cc: archive in, JSON report out) with
# clang, libFuzzer and the address and undefined-behaviour sanitizers, from its seeds in
# fuzz/targets (the sample APK and two real bundles) and archives made here: an APK and a bundle
# holding a real manifest, a dex file with SDK signatures, a shared library built by gcc and
# text with secret-like strings, the ZIP reader's own seed shapes (fuzz/zipseeds.py: ZIP64,
# data descriptors) and a small deflate bomb. Every input is bounded in time and memory
# (-timeout, -rss_limit_mb); an input over either is saved as timeout-* or oom-*. Usage:
# fuzz/run_preflight_fuzzer.sh [seconds, default 120] [libFuzzer flag]... Installs clang and its
# runtimes when missing; see fuzz/lib.sh for the work directory.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
fuzz_setup preflight 120 "$@"

manifest_apk="$work/AndroidManifest.xml"
unzip -p "$fuzz_root/examples/sample.apk" AndroidManifest.xml > "$manifest_apk"
manifest_aab="$work/bundle-manifest.pb"
unzip -p "$fuzz_root/testdata/bundletool/install-time-permanent-modules.aab" base/manifest/AndroidManifest.xml \
  > "$manifest_aab"
printf 'int vantor_seed(int x) { return x * 3 + 1; }\n' > "$work/seed.c"
gcc -shared -fPIC -s -Wl,-z,max-page-size=4096 -o "$work/lib4k.so" "$work/seed.c"
gcc -shared -fPIC -g -Wl,-z,max-page-size=16384 -o "$work/lib16k.so" "$work/seed.c"
fuzz_python - "$work" "$corpus" <<'PY'
import io, sys, zipfile
from zipseeds import streamed, zip64
work = sys.argv[1]
out = sys.argv[2]
read = lambda name: open(f"{work}/{name}", "rb").read()
dex = (b"dex\n035\x00" + bytes(100) + b"Lcom/google/android/gms/ads/AdView;"
       b"Lcom/android/billingclient/api/BillingClient;Lcom/stripe/android/Stripe;")
secrets = b"api_key=AIzaSyA1234567890abcdefghijklmnopqrstuv\n-----BEGIN PRIVATE KEY-----\n"
def save(name, entries):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for entry, data in entries:
            z.writestr(entry, data)
    open(f"{out}/{name}", "wb").write(buf.getvalue())
save("apk", [("AndroidManifest.xml", read("AndroidManifest.xml")), ("classes.dex", dex),
             ("lib/arm64-v8a/libseed.so", read("lib4k.so")), ("lib/x86/libseed.so", read("lib16k.so")),
             ("assets/config.json", secrets), ("resources.arsc", bytes(64)), (".git/config", b"[core]\n")])
save("aab", [("BundleConfig.pb", b"\x0a\x02\x08\x01"), ("base/manifest/AndroidManifest.xml", read("bundle-manifest.pb")),
             ("base/dex/classes.dex", dex), ("base/lib/arm64-v8a/libseed.so", read("lib16k.so")),
             ("base/assets/keys.txt", secrets), ("feature/lib/armeabi/libold.so", b"\x7fELF")])
open(f"{out}/zip64", "wb").write(zip64("classes.dex", dex * 20))
open(f"{out}/streamed", "wb").write(streamed([("AndroidManifest.xml", read("AndroidManifest.xml")), ("classes.dex", dex)]))
# 48 MiB of zeros in about 47 KB: the reads and the budget at work on every run.
buf = io.BytesIO()
with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    z.writestr("AndroidManifest.xml", read("AndroidManifest.xml"))
    z.writestr("classes.dex", bytes(48 << 20))
open(f"{out}/bomb", "wb").write(buf.getvalue())
PY

fuzz_run -max_len=65536 -timeout=20 -rss_limit_mb=2048
