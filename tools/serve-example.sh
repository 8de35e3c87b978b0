#!/usr/bin/env bash
# Builds mivo if needed and serves the example site on http://localhost:8080/.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cd example
exec ../build/mivo
