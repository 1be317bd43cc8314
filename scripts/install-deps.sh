#!/usr/bin/env bash
# Installs the Debian packages the project builds, runs and tests with.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
    build-essential cmake ninja-build pkg-config git \
    qt6-base-dev qt6-image-formats-plugins poppler-utils zlib1g-dev libgl-dev libsqlite3-dev sqlite3 libpq-dev postgresql openssl libsodium-dev libssl-dev libx11-dev libseccomp-dev \
    libgtest-dev libgmock-dev libbenchmark-dev \
    xvfb xauth xdotool x11-utils \
    clang libclang-rt-14-dev \
    fonts-liberation \
    dpkg-dev file lintian desktop-file-utils shared-mime-info xdg-utils libglib2.0-bin librsvg2-bin \
    man-db groff-base
