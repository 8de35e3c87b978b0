#!/usr/bin/env bash
# Builds mivo and runs every test: unit tests, tests in the embedded Lisp,
# end-to-end and fault tests against the real binary, the browser test; then
# the C++ and end-to-end tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and a minute of fuzzing shared among the request
# parser, the handling of names and the live-reload question.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh chromium clang libclang-rt-14-dev python3-html5lib nginx tidy zlib1g-dev libvips-tools

echo "== tests"
(cd build && ctest --output-on-failure -j"$(nproc)" "$@")

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-sanitize -DBUILD_TESTING=ON -DMIVO_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j"$(nproc)"
# The collector's memory is not the sanitizer's to track: leaks are not checked.
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j"$(nproc)" -E browser "$@")

echo "== fuzzing the request parser, names and the live-reload question"
tools/fuzz.sh 60
