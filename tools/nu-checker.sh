#!/usr/bin/env bash
# Prints the path of the Nu Html Checker's vnu.jar, installing it from the
# npm registry into a cache outside the repository when it is missing.
set -euo pipefail
cache="${XDG_CACHE_HOME:-$HOME/.cache}/mivo-tools/vnu"
jar="$cache/node_modules/vnu-jar/build/dist/vnu.jar"
if [ ! -f "$jar" ]; then
  mkdir -p "$cache"
  npm install --prefix "$cache" --no-audit --no-fund --silent vnu-jar@26 >&2 </dev/null
fi
echo "$jar"
