#!/usr/bin/env bash
# Builds the libFuzzer target of the image header reader with clang (ASan + UBSan) and runs it
# for a while. Not part of CI.
#   internal/preflight/fuzz/run_image_config.sh [seconds, default 60]
# Needs clang with its runtime (packages clang, libclang-rt-14-dev). Seeds are small PNG and
# JPEG headers written here. Findings (crash-*, leak-*, oom-*, timeout-*) land in the work
# directory, which is printed at the end.
set -euo pipefail
seconds=${1:-60}

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
work=${FUZZ_WORK:-$(mktemp -d /tmp/vantor-fuzz-image.XXXXXX)}
mkdir -p "$work"
cxx=${CXX_FUZZ:-clang++}

sources=(
  "$root/internal/preflight/image_config.cc"
  "$root/internal/errs/errors.cc"
  "$root/internal/textx/format.cc"
  "$root/internal/textx/utf8.cc"
  "$root/internal/textx/hex.cc"
)

bin="$work/image_config_fuzz"
echo "fuzz: building image_config" >&2
"$cxx" -std=c++20 -O1 -g -DVANTOR_FUZZ -I"$root" \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  "$here/image_config_fuzz.cc" "${sources[@]}" -lz -o "$bin"

corpus="$work/image_config_corpus"
mkdir -p "$corpus"
# A PNG signature with an IHDR chunk (320x700, 8-bit RGB; CRC computed by python3 when
# present, else left wrong so the fuzzer starts from the checksum failure), a paletted one
# with PLTE and IDAT, and JPEG headers with and without a JFIF APP0.
python3 - "$corpus" <<'PY' || printf '\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x01\x40\0\0\x02\xbc\x08\x02\0\0\0\0\0\0\0' > "$corpus/png"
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

echo "fuzz: running image_config for ${seconds}s" >&2
(cd "$work" && "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -print_final_stats=1 "$corpus")
echo "fuzz: work directory $work" >&2
