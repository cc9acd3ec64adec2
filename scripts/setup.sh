#!/usr/bin/env bash
# Installs the Debian packages that building and testing vantor needs.
# Idempotent: packages already present are left alone. The package list lives here only.
set -euo pipefail

packages=(
  g++
  gcc
  cmake
  ninja-build
  ccache
  make
  pkg-config
  git
  libgtest-dev
  libgmock-dev
  libcurl4-openssl-dev
  libssl-dev
  ca-certificates
  libcpp-httplib-dev
  zlib1g-dev
  libdeflate-dev
  libre2-dev
  unzip
  openjdk-17-jdk-headless
  apksigner
  zsh
  fish
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  sudo_cmd=()
else
  sudo_cmd=(sudo)
fi
echo "setup: installing ${missing[*]}" >&2
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
