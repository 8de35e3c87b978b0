#!/usr/bin/env bash
# Builds the request-line fuzz target with clang's libFuzzer and runs it on a
# copy of its seed corpus for a bounded time: tools/fuzz.sh [SECONDS=60].
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
out=build/fuzz
mkdir -p "$out"
# The server version comes from the project line of CMakeLists.txt, as in the build.
version=$(sed -n 's/^project(mivo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -DMIVO_VERSION="\"$version\"" -Isrc fuzz/request_fuzz.cpp src/http/protocol.cpp src/http/http-date.cpp -o "$out/request_fuzz"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r fuzz/corpus/request/. "$work/"
"$out/request_fuzz" -max_total_time="$seconds" -print_final_stats=1 "$work" 2>&1 | tail -n 12
