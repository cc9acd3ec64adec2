#!/usr/bin/env bash
# Fuzzes the ZIP reader (fuzz/zipx_fuzzer.cc) with clang, libFuzzer and the address and
# undefined-behaviour sanitizers, from its seeds in fuzz/targets and small archives made here
# with Python's zipfile module (stored, deflated, a comment, a directory, and the ZIP64 records
# and data descriptors of fuzz/zipseeds.py). Usage: fuzz/run_zipx_fuzzer.sh [seconds, default
# 30] [libFuzzer flag]... Installs clang and its runtimes when missing; see fuzz/lib.sh for the
# work directory.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
fuzz_setup zipx 30 "$@"

fuzz_python - "$corpus" <<'PY'
import io, sys, zipfile
from zipseeds import streamed, zip64
out = sys.argv[1]
def save(name, data):
    open(f"{out}/{name}.zip", "wb").write(data)
def plain():
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.writestr("a.txt", "hello " * 50, zipfile.ZIP_STORED)
        z.writestr("dir/", "")
        z.writestr("lib/arm64-v8a/libx.so", b"\x7fELF" + bytes(300), zipfile.ZIP_DEFLATED)
        z.comment = b"seed comment"
    return buf.getvalue()
save("plain", plain())
save("zip64", zip64("big.txt", b"zip64 " * 1000))
save("streamed", streamed([("AndroidManifest.xml", b"\x03\x00\x08\x00" + bytes(200)),
                           ("classes.dex", b"dex\n035\x00" + bytes(500))]))
PY

fuzz_run -max_len=65536 -rss_limit_mb=1024 -timeout=10
