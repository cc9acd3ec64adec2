#!/usr/bin/env bash
# Fuzzes the binary XML manifest reader (fuzz/axml_fuzzer.cc) with clang, libFuzzer and the
# address and undefined-behaviour sanitizers, from its seeds in fuzz/targets (manifests
# compiled by aapt). Usage: fuzz/run_axml_fuzzer.sh [seconds, default 60] [libFuzzer flag]...
# Installs clang and its runtimes when missing; see fuzz/lib.sh for the work directory.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
fuzz_setup axml 60 "$@"

fuzz_run -max_len=65536 -rss_limit_mb=2048 -timeout=10
