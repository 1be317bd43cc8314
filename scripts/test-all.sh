#!/usr/bin/env bash
# Installs everything, builds with warnings as errors and runs every test;
# then builds the Debian package, installs it on this machine, tries the
# installed programs and removes the package again (scripts/test-package.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset ci
cmake --build --preset ci --parallel "$(nproc)"
ctest --preset ci --parallel "$(nproc)"
bash scripts/test-package.sh
