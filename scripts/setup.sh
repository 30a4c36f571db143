#!/usr/bin/env bash
# Installs everything the build and the tests need, on Debian 12 or 13.
# Safe to run again: apt and pip skip what is already there.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config git
  libcurl4-openssl-dev libssl-dev zlib1g-dev
  libboost-dev
  nlohmann-json3-dev libsimdjson-dev libfmt-dev
  libturbojpeg0-dev libpcre2-dev libutf8proc-dev
  libgtest-dev
  chromium fonts-dejavu-core ca-certificates openssl
)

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

PY=${PYTHON:-python3}
"$PY" -m pip install -q --disable-pip-version-check \
  "scikit-build-core>=0.10" "pytest>=7" "pytest-timeout>=2"
