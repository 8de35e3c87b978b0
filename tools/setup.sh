#!/usr/bin/env bash
# Installs what mivo needs to build (Debian packages, only when missing),
# then configures and builds it in build/.  Used by tools/serve-example.sh
# and tools/run-tests.sh; extra packages to install may be passed as arguments.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(ecl libecl-dev cl-ppcre cmake g++ make libgtest-dev python3
          libcmark-gfm-dev libcmark-gfm-extensions-dev zlib1g-dev libbrotli-dev
          libyaml-dev libtomlplusplus-dev nlohmann-json3-dev pkg-config
          libsource-highlight-dev libvips-dev "$@")
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get install -y -q "${missing[@]}" </dev/null ||
    { $sudo apt-get update -q </dev/null && $sudo apt-get install -y -q "${missing[@]}" </dev/null; }
fi

cmake -S . -B build -DBUILD_TESTING=ON >/dev/null
cmake --build build -j"$(nproc)"
