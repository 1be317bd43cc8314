#!/usr/bin/env bash
# Installs everything, builds with warnings as errors and runs every test;
# then builds the Debian package, installs it on this machine, tries the
# installed programs and removes the package again (scripts/test-package.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset ci
start=$(date +%s)
cmake --build --preset ci --parallel "$(nproc)"
# The package test compares the lean package build with this one.
echo "$(($(date +%s) - start))" >build/.full-build-seconds
ctest --preset ci --parallel "$(nproc)"
bash scripts/test-package.sh
