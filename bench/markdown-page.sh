#!/usr/bin/env bash
# The cost of a 5 KB Markdown post per page, beside the same page without it;
# then the two Markdown libraries of Debian on the same posts (when md4c's
# development packages, libmd4c-dev and libmd4c-html0-dev, are installed).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build --target bench_lisp >/dev/null
build/bench/bench_lisp bench/markdown-page.lisp '(run-benchmark (merge-pathnames "site/"))'
if cmake --build build --target markdown_libraries >/dev/null 2>&1; then
  build/bench/markdown_libraries
else
  echo "markdown_libraries not built: install libmd4c-dev and libmd4c-html0-dev and reconfigure"
fi
