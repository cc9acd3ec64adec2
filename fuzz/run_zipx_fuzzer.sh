#!/usr/bin/env bash
# Builds the ZIP reader's libFuzzer target with clang (address and undefined-behaviour
# sanitizers) and runs it briefly over a seed corpus of small archives made with Python's
# zipfile module. Usage: fuzz/run_zipx_fuzzer.sh [seconds, default 30]. Needs clang and
# zlib1g-dev; not part of CI.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
secs="${1:-30}"
work="${ZIPX_FUZZ_DIR:-${TMPDIR:-/tmp}/vantor-zipx-fuzz}"
mkdir -p "$work/corpus" "$work/artifacts"

cxx="${CXX_FUZZ:-clang++}"
if ! command -v "$cxx" >/dev/null; then
  echo "run_zipx_fuzzer: $cxx not found (install clang)" >&2
  exit 1
fi

sources=("$root/fuzz/zipx_fuzzer.cc" "$root/internal/zipx/zip.cc" "$root/internal/errs/errors.cc")
for f in "$root"/internal/textx/*.cc "$root"/internal/iox/*.cc; do
  [[ "$f" == *_test.cc ]] || sources+=("$f")
done

"$cxx" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" \
  "${sources[@]}" -lz -o "$work/zipx_fuzzer"

# Seeds: stored, deflated, a comment, a directory, ZIP64 records and a data descriptor.
python3 - "$work/corpus" <<'PY'
import io, sys, zipfile
out = sys.argv[1]
def save(name, build):
    buf = io.BytesIO()
    build(buf)
    open(f"{out}/{name}.zip", "wb").write(buf.getvalue())
def plain(buf):
    with zipfile.ZipFile(buf, "w") as z:
        z.writestr("a.txt", "hello " * 50, zipfile.ZIP_STORED)
        z.writestr("dir/", "")
        z.writestr("lib/arm64-v8a/libx.so", b"\x7fELF" + bytes(300), zipfile.ZIP_DEFLATED)
        z.comment = b"seed comment"
def zip64(buf):
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        with z.open("big.txt", "w", force_zip64=True) as f:
            f.write(b"zip64 " * 1000)
def streamed(buf):
    class NoSeek(io.RawIOBase):
        def writable(self): return True
        def write(self, b): return buf.write(b)
    with zipfile.ZipFile(NoSeek(), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("AndroidManifest.xml", b"\x03\x00\x08\x00" + bytes(200))
        z.writestr("classes.dex", b"dex\n035\x00" + bytes(500))
save("plain", plain)
save("zip64", zip64)
save("streamed", streamed)
PY

cd "$work"
./zipx_fuzzer -max_total_time="$secs" -max_len=65536 -rss_limit_mb=1024 -timeout=10 \
  -artifact_prefix="$work/artifacts/" "$work/corpus"
