#!/usr/bin/env bash
# Page evaluation against the floor of reading the same forms.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build --target bench_lisp >/dev/null
build/bench/bench_lisp bench/page-eval.lisp '(run-benchmark (merge-pathnames "site/"))'
