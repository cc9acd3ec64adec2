#!/usr/bin/env bash
# Builds the libFuzzer target of the whole offline scan (archive in, JSON report out) with
# clang (address and undefined-behaviour sanitizers) and runs it over a seed corpus: the
# sample APK, archives shaped like an APK and a bundle holding a real manifest, a dex file
# with SDK signatures, a shared library built here by gcc and text with secret-like strings,
# the ZIP reader's own seed shapes (ZIP64, data descriptors) and a small deflate bomb. Every
# input is bounded in time and memory (-timeout, -rss_limit_mb); an input over either is
# saved as timeout-* or oom-*. Usage: fuzz/run_preflight_fuzzer.sh [seconds, default 120]
# [extra libFuzzer flags]. Needs clang (with its runtime), gcc, python3, unzip, zlib1g-dev
# and libre2-dev; not part of CI. Findings and the corpus stay in the work directory
# ($PREFLIGHT_FUZZ_DIR).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
secs="${1:-120}"
shift || true
work="${PREFLIGHT_FUZZ_DIR:-${TMPDIR:-/tmp}/vantor-preflight-fuzz}"
mkdir -p "$work/corpus" "$work/artifacts" "$work/obj"

cxx="${CXX_FUZZ:-clang++}"
if ! command -v "$cxx" >/dev/null; then
  echo "run_preflight_fuzzer: $cxx not found (install clang)" >&2
  exit 1
fi

# The scan and what it includes, directory by directory (tests and fuzz targets left out).
dirs=(preflight zipx elfx errs textx ctx iox pathx rootfs urlx validation jsonx hashx)
sources=("$root/fuzz/preflight_fuzzer.cc")
for d in "${dirs[@]}"; do
  for f in "$root/internal/$d"/*.cc; do
    [[ "$f" == *_test.cc ]] || sources+=("$f")
  done
done

# Objects are compiled one by one (three at a time), so that a rerun compiles only what
# changed since (a source, or any header).
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
  -I"$root")
objects=()
pids=()
for f in "${sources[@]}"; do
  o="$work/obj/$(echo "${f#"$work"/}" | sed "s|^$root/||" | tr '/' '_').o"
  objects+=("$o")
  if [ ! -f "$o" ] || [ "$f" -nt "$o" ] || [ -n "$(find "$root/internal" "$root/fuzz" -name '*.h' -newer "$o" -print -quit)" ]; then
    "$cxx" "${flags[@]}" -c "$f" -o "$o" &
    pids+=($!)
    if [ ${#pids[@]} -ge 3 ]; then
      wait "${pids[0]}"
      pids=("${pids[@]:1}")
    fi
  fi
done
for p in "${pids[@]}"; do wait "$p"; done
"$cxx" -fsanitize=fuzzer,address,undefined "${objects[@]}" $(pkg-config --libs re2) -lz -lpthread \
  -o "$work/preflight_fuzzer"

# Seeds.
manifest_apk="$work/AndroidManifest.xml"
unzip -p "$root/examples/sample.apk" AndroidManifest.xml > "$manifest_apk"
manifest_aab="$work/bundle-manifest.pb"
unzip -p "$root/testdata/bundletool/install-time-permanent-modules.aab" base/manifest/AndroidManifest.xml \
  > "$manifest_aab"
printf 'int vantor_seed(int x) { return x * 3 + 1; }\n' > "$work/seed.c"
gcc -shared -fPIC -s -Wl,-z,max-page-size=4096 -o "$work/lib4k.so" "$work/seed.c"
gcc -shared -fPIC -g -Wl,-z,max-page-size=16384 -o "$work/lib16k.so" "$work/seed.c"
cp "$root/examples/sample.apk" "$work/corpus/sample.apk"
python3 - "$work" <<'PY'
import io, sys, zipfile
work = sys.argv[1]
out = f"{work}/corpus"
read = lambda name: open(f"{work}/{name}", "rb").read()
dex = (b"dex\n035\x00" + bytes(100) + b"Lcom/google/android/gms/ads/AdView;"
       b"Lcom/android/billingclient/api/BillingClient;Lcom/stripe/android/Stripe;")
secrets = b"api_key=AIzaSyA1234567890abcdefghijklmnopqrstuv\n-----BEGIN PRIVATE KEY-----\n"
def save(name, entries, **kw):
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
def zip64(buf):
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        with z.open("classes.dex", "w", force_zip64=True) as f:
            f.write(dex * 20)
def streamed(buf):
    class NoSeek(io.RawIOBase):
        def writable(self): return True
        def write(self, b): return buf.write(b)
    with zipfile.ZipFile(NoSeek(), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("AndroidManifest.xml", read("AndroidManifest.xml"))
        z.writestr("classes.dex", dex)
def bomb(buf):
    # 48 MiB of zeros in about 47 KB: the reads and the budget at work on every run.
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr("AndroidManifest.xml", read("AndroidManifest.xml"))
        z.writestr("classes.dex", bytes(48 << 20))
for name, build in (("zip64", zip64), ("streamed", streamed), ("bomb", bomb)):
    buf = io.BytesIO()
    build(buf)
    open(f"{out}/{name}", "wb").write(buf.getvalue())
PY

cd "$work"
./preflight_fuzzer -max_total_time="$secs" -max_len=65536 -timeout=20 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$@" "$work/corpus"
