#!/usr/bin/env bash
# Fuzzes the ELF reader (fuzz/elfx_fuzzer.cc) with clang, libFuzzer and the address and
# undefined-behaviour sanitizers, from its seeds in fuzz/targets (native libraries of a real
# bundle) and objects made here: shared libraries built by gcc (4 KB and 16 KB segment
# alignment, with and without debug sections) and object files that clang compiles for 32-bit
# and big-endian targets. Usage: fuzz/run_elfx_fuzzer.sh [seconds, default 30] [libFuzzer
# flag]... Installs clang and its runtimes when missing; see fuzz/lib.sh for the work directory.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
fuzz_setup elfx 30 "$@"

src="$work/seed.c"
printf 'int vantor_seed(int x) { return x * 3 + 1; }\nint vantor_data[4] = {1, 2, 3, 4};\n' >"$src"
gcc -shared -fPIC -s -Wl,-z,max-page-size=4096 -o "$corpus/page4k.so" "$src"
gcc -shared -fPIC -s -Wl,-z,max-page-size=16384 -o "$corpus/page16k.so" "$src"
gcc -shared -fPIC -g -Wl,-z,max-page-size=16384 -o "$corpus/debug.so" "$src"
for target in i686-linux-gnu mips-linux-gnu powerpc64-linux-gnu aarch64-linux-android21; do
  clang --target="$target" -c -g -o "$corpus/$target.o" "$src" 2>/dev/null || true
done

fuzz_run -max_len=65536 -rss_limit_mb=1024 -timeout=10
