#!/usr/bin/env bash
# Builds the ELF reader's libFuzzer target with clang (address and undefined-behaviour
# sanitizers) and runs it briefly over a seed corpus: shared libraries built here by gcc (4 KB
# and 16 KB segment alignment, with and without debug sections) and object files that clang
# compiles for 32-bit and big-endian targets. Usage: fuzz/run_elfx_fuzzer.sh [seconds, default
# 30]. Needs clang (with its runtime) and gcc; not part of CI.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
secs="${1:-30}"
work="${ELFX_FUZZ_DIR:-${TMPDIR:-/tmp}/vantor-elfx-fuzz}"
mkdir -p "$work/corpus" "$work/artifacts"

cxx="${CXX_FUZZ:-clang++}"
if ! command -v "$cxx" >/dev/null; then
  echo "run_elfx_fuzzer: $cxx not found (install clang)" >&2
  exit 1
fi

sources=("$root/fuzz/elfx_fuzzer.cc" "$root/internal/elfx/elf.cc" "$root/internal/errs/errors.cc")
for f in "$root"/internal/textx/*.cc; do
  [[ "$f" == *_test.cc ]] || sources+=("$f")
done

"$cxx" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" "${sources[@]}" -o "$work/elfx_fuzzer"

# Seeds.
src="$work/seed.c"
printf 'int vantor_seed(int x) { return x * 3 + 1; }\nint vantor_data[4] = {1, 2, 3, 4};\n' > "$src"
gcc -shared -fPIC -s -Wl,-z,max-page-size=4096 -o "$work/corpus/page4k.so" "$src"
gcc -shared -fPIC -s -Wl,-z,max-page-size=16384 -o "$work/corpus/page16k.so" "$src"
gcc -shared -fPIC -g -Wl,-z,max-page-size=16384 -o "$work/corpus/debug.so" "$src"
for target in i686-linux-gnu mips-linux-gnu powerpc64-linux-gnu aarch64-linux-android21; do
  clang --target="$target" -c -g -o "$work/corpus/$target.o" "$src" 2>/dev/null || true
done

cd "$work"
./elfx_fuzzer -max_total_time="$secs" -max_len=65536 -rss_limit_mb=1024 -timeout=10 \
  -artifact_prefix="$work/artifacts/" "$work/corpus"
