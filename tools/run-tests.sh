#!/usr/bin/env bash
# Builds mivo and runs every test: unit tests, tests in the embedded Lisp,
# end-to-end and fault tests against the real binary, the browser test, the
# example's pages through the Nu Html Checker, the install step and the Debian package (built by g++); then the C++ and
# end-to-end tests again under AddressSanitizer and UndefinedBehaviorSanitizer
# (built by clang), and a minute of fuzzing shared among the request parser,
# the handling of names and the live-reload question.
set -euo pipefail
cd "$(dirname "$0")/.."
test_packages=(chromium clang libclang-rt-14-dev python3-html5lib nginx tidy
               dpkg-dev python3-brotli openssl man-db systemd libvips-tools)
# The Nu Html Checker runs on Java and comes through npm (a Node.js that
# brings its own npm needs no package of it).
command -v java >/dev/null || test_packages+=(default-jre-headless)
command -v npm >/dev/null || test_packages+=(npm)
tools/setup.sh "${test_packages[@]}"
MIVO_VNU_JAR="$(tools/nu-checker.sh)"
export MIVO_VNU_JAR

echo "== tests"
(cd build && ctest --output-on-failure -j"$(nproc)" "$@")

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
# Built by clang, while build/ is built by g++: the project builds with both.
cmake -S . -B build-sanitize-clang -DCMAKE_CXX_COMPILER=clang++ -DBUILD_TESTING=ON -DMIVO_SANITIZE=ON >/dev/null
cmake --build build-sanitize-clang -j"$(nproc)"
# The collector's memory is not the sanitizer's to track: leaks are not checked.
(cd build-sanitize-clang && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j"$(nproc)" -E browser "$@")

echo "== fuzzing the request parser, names and the live-reload question"
tools/fuzz.sh 60
