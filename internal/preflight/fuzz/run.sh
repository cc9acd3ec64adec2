#!/usr/bin/env bash
# Builds the libFuzzer targets of the two manifest readers with clang (ASan + UBSan) and
# runs each for a while. Not part of CI.
#   internal/preflight/fuzz/run.sh [seconds-per-target, default 60] [target...]
# Targets: axml, protoxml. Needs clang with its runtime (packages clang, libclang-rt-14-dev).
# Seeds: the aapt-built binary manifest and small documents written here; for protoxml also
# the base manifests of the bundles under testdata/bundletool/ (extracted with unzip).
# Findings (crash-*, leak-*, oom-*, timeout-*) land in the work directory, which is printed
# at the end.
set -euo pipefail
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(axml protoxml)

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
bundles="$root/testdata/bundletool"
work=${FUZZ_WORK:-$(mktemp -d /tmp/vantor-fuzz.XXXXXX)}
mkdir -p "$work"
cxx=${CXX_FUZZ:-clang++}

sources=(
  "$root/internal/preflight/manifest.cc"
  "$root/internal/preflight/axml.cc"
  "$root/internal/preflight/protoxml.cc"
  "$root/internal/errs/errors.cc"
  "$root/internal/textx/format.cc"
  "$root/internal/textx/utf8.cc"
  "$root/internal/textx/hex.cc"
)

for t in "${targets[@]}"; do
  bin="$work/${t}_fuzz"
  echo "fuzz: building $t" >&2
  "$cxx" -std=c++20 -O1 -g -DVANTOR_FUZZ -I"$root" \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    "$here/${t}_fuzz.cc" "${sources[@]}" -o "$bin"

  corpus="$work/${t}_corpus"
  mkdir -p "$corpus"
  case "$t" in
    axml)
      cp "$root/testdata/aapt/manifest.axml" "$corpus/aapt"
      ;;
    protoxml)
      # A small manifest: node { element { name: "manifest" attribute { name: "a" value: "1" item { prim { int: 1 } } } } }
      printf '\x0a\x18\x1a\x08manifest\x22\x0c\x12\x01a\x1a\x011\x32\x04\x3a\x02\x30\x01' > "$corpus/small"
      if command -v unzip >/dev/null; then
        for aab in "$bundles"/*.aab; do
          [ -f "$aab" ] || continue
          unzip -p "$aab" base/manifest/AndroidManifest.xml > "$corpus/$(basename "$aab" .aab)" || true
        done
      fi
      ;;
  esac

  echo "fuzz: running $t for ${seconds}s" >&2
  (cd "$work" && "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 "$corpus")
done
echo "fuzz: work directory $work" >&2
