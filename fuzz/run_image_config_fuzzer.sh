#!/usr/bin/env bash
# Fuzzes the image header reader (fuzz/image_config_fuzzer.cc) with clang, libFuzzer and the
# address and undefined-behaviour sanitizers, from its seeds in fuzz/targets (PNG files of a
# real bundle) and small PNG and JPEG headers written here. Usage:
# fuzz/run_image_config_fuzzer.sh [seconds, default 60] [libFuzzer flag]... Installs clang and
# its runtimes when missing; see fuzz/lib.sh for the work directory.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
fuzz_setup image_config 60 "$@"

# A PNG signature with an IHDR chunk (320x700, 8-bit RGB), a paletted one with PLTE and IDAT,
# and JPEG headers with and without a JFIF APP0.
python3 - "$corpus" <<'PY'
import struct, sys, zlib
out = sys.argv[1]
def chunk(t, d):
    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
sig = b'\x89PNG\r\n\x1a\n'
open(out + '/png', 'wb').write(sig + chunk(b'IHDR', struct.pack('>IIBBBBB', 320, 700, 8, 2, 0, 0, 0)))
open(out + '/png_palette', 'wb').write(sig + chunk(b'IHDR', struct.pack('>IIBBBBB', 4, 4, 8, 3, 0, 0, 0))
    + chunk(b'gAMA', b'\0\0\xb1\x8f') + chunk(b'PLTE', b'\0\0\0\xff\xff\xff') + chunk(b'IDAT', b''))
sof = b'\xff\xc0\x00\x11\x08\x02\xbc\x01\x40\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01'
open(out + '/jpeg_jfif', 'wb').write(b'\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00' + sof)
open(out + '/jpeg_exif', 'wb').write(b'\xff\xd8\xff\xe1\x00\x08Exif\x00\x00' + sof + b'\xff\xda\x00\x02\xff\xd9')
PY

fuzz_run -max_len=4096 -rss_limit_mb=2048 -timeout=10
