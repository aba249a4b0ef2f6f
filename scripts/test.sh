#!/usr/bin/env bash
# Builds one preset (default: optimised with debug info; sanitize: ASan+UBSan)
# and runs every test of it.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset" -j "$(nproc)"
