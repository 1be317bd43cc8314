#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer (the
# "sanitize" preset, build-sanitize/) and runs the whole test suite with it,
# the end-to-end and reliability runs of the real programs included.
#   scripts/test-sanitize.sh [ctest arguments...]   e.g. -L reliability
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset sanitize
cmake --build --preset sanitize --parallel "$(nproc)"
ctest --preset sanitize --parallel "$(nproc)" "$@"
