#!/usr/bin/env bash
# Fuzzes the ZIP reader (fuzz/zipx_fuzzer.cc) with clang, libFuzzer and the address and
# undefined-behaviour sanitizers, from its seeds in fuzz/targets and small archives made here
# with Python's zipfile module (stored, deflated, a comment, a directory, ZIP64 records and a
# data descriptor). Usage: fuzz/run_zipx_fuzzer.sh [seconds, default 30] [libFuzzer flag]...
# Installs clang and its runtimes when missing; see fuzz/lib.sh for the work directory.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
fuzz_setup zipx 30 "$@"

python3 - "$corpus" <<'PY'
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

fuzz_run -max_len=65536 -rss_limit_mb=1024 -timeout=10
