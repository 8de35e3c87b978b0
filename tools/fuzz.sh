#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang's libFuzzer and runs each on a
# copy of its seed corpus (fuzz/corpus/TARGET), sharing a bounded time among
# them: tools/fuzz.sh [SECONDS=60] [TARGET...] (all targets by default).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift $(($# > 0 ? 1 : 0))
out=build/fuzz
mkdir -p "$out"

# The sources each target is linked with.
declare -A sources=(
  [request]="src/http/protocol.cpp src/http/http-date.cpp"
  [names]="src/http/protocol.cpp src/http/http-date.cpp src/base/file-system.cpp src/base/stop-signals.cpp src/base/tree-lock.cpp"
  [live-reload-query]="src/http/protocol.cpp src/http/http-date.cpp src/site/live-reload.cpp $out/live-reload-script.cpp"
)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(request names live-reload-query)

# The server version comes from the project line of CMakeLists.txt, as in the build.
version=$(sed -n 's/^project(mivo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
cmake -DINPUT=data/live-reload.js -DOUTPUT="$out/live-reload-script.cpp" -DNAME=live_reload_js \
  -P cmake/embed-text.cmake
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
each=$((seconds / ${#targets[@]} > 0 ? seconds / ${#targets[@]} : 1))
for target in "${targets[@]}"; do
  [ -n "${sources[$target]:-}" ] || { echo "fuzz.sh: no target $target" >&2; exit 2; }
  binary="$out/${target//-/_}_fuzz"
  # shellcheck disable=SC2086 # the source lists are words
  clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -DMIVO_VERSION="\"$version\"" -Isrc "fuzz/${target//-/_}_fuzz.cpp" ${sources[$target]} -o "$binary"
  mkdir -p "$work/$target"
  cp -r "fuzz/corpus/$target/." "$work/$target/"
  echo "== $target, $each s"
  "$binary" -max_total_time="$each" -print_final_stats=1 "$work/$target" 2>&1 | tail -n 12
done
