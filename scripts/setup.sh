#!/usr/bin/env bash
# Installs what building and running the agent needs, on Debian 12 or 13:
# the compilers and libraries, Chromium, Python's headers. Debian packages
# named as arguments come too (scripts/setup_tests.sh adds the tests' own).
# Safe to run again: only what is missing gets installed.
set -euo pipefail

PY=${PYTHON:-python3}

packages=(
  build-essential g++ cmake ninja-build pkg-config git
  libcurl4-openssl-dev libssl-dev zlib1g-dev
  libboost-dev
  nlohmann-json3-dev libsimdjson-dev libfmt-dev
  libturbojpeg0-dev libpcre2-dev libutf8proc-dev
  chromium fonts-dejavu-core ca-certificates openssl
  "$@"
)

# The fuzz targets (scripts/fuzz.sh) need clang with libFuzzer; clang 19 is
# packaged for Debian 12 and 13 alike.
if [ "${AN_SETUP_FUZZ:-}" = 1 ]; then
  packages+=(clang-19 libclang-rt-19-dev)
fi

# Debian's own Python needs its headers and venv from packages; a Python
# built elsewhere (pyenv and the like) brings both. A fresh minimal system
# may have no Python at all yet: then Debian's comes with the rest.
if ! command -v "$PY" >/dev/null 2>&1 || [ "$("$PY" -c 'import sys; print(sys.prefix)')" = /usr ]; then
  packages+=(python3 python3-dev python3-venv)
fi

need=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
