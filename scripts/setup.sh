#!/usr/bin/env bash
# Installs the Debian packages that vantor needs, one list per purpose; the lists live here only.
#   setup.sh           what building and running the program needs (make run, make program)
#   setup.sh --tests   that, and what only the tests need (make build, make test)
#   setup.sh --bench   that, and what make bench compares the program with
# Idempotent: packages already present are left alone.
set -euo pipefail

# Building the program and running it: the compiler and build tools, the libraries it is built
# from (zlib, libdeflate and RE2 linked statically; libcurl and OpenSSL through their headers,
# their libraries loaded at run time) and the certificates of real HTTPS.
program_packages=(
  g++
  gcc
  cmake
  ninja-build
  ccache
  make
  pkg-config
  libcurl4-openssl-dev
  libssl-dev
  ca-certificates
  zlib1g-dev
  libdeflate-dev
  libre2-dev
)

# The tests alone: GoogleTest and GoogleMock, cpp-httplib for the loopback fake servers, git
# for the repositories the tests make, the JDK and apksigner for the signing commands' tests,
# zsh and fish to check the completion scripts, dash (bash is always there), zsh and mksh for
# the workflow steps run under each as "sh", jq and python3, which some of those steps call,
# clang, with which make clang builds and tests the tree a second time, and locales, whose
# sources let localedef make the ISO-8859-1 and GBK locales that bash reads a value's bytes under.
test_packages=(
  libgtest-dev
  libgmock-dev
  libcpp-httplib-dev
  git
  openjdk-17-jdk-headless
  apksigner
  zsh
  fish
  dash
  mksh
  jq
  python3
  clang
  locales
)

# make bench: git, whose start-up is the yardstick, and GNU time for the peak memory.
bench_packages=(
  git
  time
)

packages=("${program_packages[@]}")
tests=false
for arg in "$@"; do
  case "$arg" in
    --tests)
      packages+=("${test_packages[@]}")
      tests=true
      ;;
    --bench) packages+=("${bench_packages[@]}") ;;
    *)
      echo "usage: setup.sh [--tests] [--bench]" >&2
      exit 2
      ;;
  esac
done

# The workflow steps also run under bash 5.1 as "sh" (the bash of Debian 11 and RHEL 9, which
# reads the key of an associative array inside arithmetic twice): Debian 11's package, fetched
# with apt through a list of its own and unpacked under .cache/shells, never installed. Where it
# cannot be fetched the tests say so and leave that shell out.
old_bash() {
  local root dir
  root="$(cd "$(dirname "$0")/.." && pwd)"
  dir="$root/.cache/shells/bash-5.1"
  [ -x "$dir/bin/bash" ] && return 0
  local apt="$root/.cache/shells/apt"
  rm -rf "$apt" "$dir"
  mkdir -p "$apt/lists/partial" "$apt/archives/partial" "$dir"
  echo "deb http://deb.debian.org/debian bullseye main" >"$apt/sources.list"
  local opts=(-qq -o "Dir::Etc::sourcelist=$apt/sources.list" -o Dir::Etc::sourceparts=- -o "Dir::State::Lists=$apt/lists"
    -o "Dir::Cache=$apt" -o APT::Sandbox::User=root)
  if (cd "$apt" && apt-get "${opts[@]}" update && apt-get "${opts[@]}" download bash/bullseye) >&2 &&
    dpkg-deb -x "$apt"/bash_5.1*.deb "$dir" && [ -x "$dir/bin/bash" ]; then
    rm -rf "$apt"
  else
    rm -rf "$apt" "$dir"
    echo "setup: notice: bash 5.1 (Debian 11) could not be fetched; the workflow tests leave it out" >&2
  fi
  return 0
}

missing=()
declare -A seen=()
for p in "${packages[@]}"; do
  [ -n "${seen[$p]:-}" ] && continue
  seen[$p]=1
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  if $tests; then old_bash; fi
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  sudo_cmd=()
else
  sudo_cmd=(sudo)
fi
echo "setup: installing ${missing[*]}" >&2
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
if $tests; then old_bash; fi
