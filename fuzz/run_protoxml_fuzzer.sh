#!/usr/bin/env bash
# Fuzzes the protocol-buffer manifest reader (fuzz/protoxml_fuzzer.cc) with clang, libFuzzer
# and the address and undefined-behaviour sanitizers, from its seeds in fuzz/targets (the
# manifests of two real bundles) and a small manifest written here. Usage:
# fuzz/run_protoxml_fuzzer.sh [seconds, default 60] [libFuzzer flag]... Installs clang and its
# runtimes when missing; see fuzz/lib.sh for the work directory.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
fuzz_setup protoxml 60 "$@"

# node { element { name: "manifest" attribute { name: "a" value: "1" item { prim { int: 1 } } } } }
printf '\x0a\x18\x1a\x08manifest\x22\x0c\x12\x01a\x1a\x011\x32\x04\x3a\x02\x30\x01' >"$corpus/small"

fuzz_run -max_len=65536 -rss_limit_mb=2048 -timeout=10
