#!/usr/bin/env bash
# Builds mivo and runs every test: unit tests, tests in the embedded Lisp,
# end-to-end tests against the real binary, and the browser test.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh chromium
cd build
ctest --output-on-failure -j"$(nproc)" "$@"
