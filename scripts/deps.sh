#!/usr/bin/env bash
# Installs, with apt-get, everything needed to build ZamList, run it and run all of its tests
# on Debian 12. Runs as root (or through sudo when it is there). Safe to run again: when every
# package is already installed it touches nothing and asks no mirror.
set -euo pipefail

# One package a line; keep the list sorted within each group.
PACKAGES=(
    # Toolchain and build.
    cmake
    g++
    git
    ninja-build
    pkg-config
    # Libraries for tests and benchmarks.
    libbenchmark-dev
    libgmock-dev
    libgtest-dev
    # Qt 6 Widgets and what its CMake packages look for.
    libgl-dev
    libxkbcommon-dev
    qt6-base-dev
    qt6-base-dev-tools
    # Formatting and static analysis.
    clang
    clang-format
    clang-tidy
    # A headless X server and real user input for the end-to-end test and scripts/run.sh.
    python3
    python3-xlib
    x11-utils
    xauth
    xclip
    xdotool
    xvfb
    # Screenshots, and fonts that render the window's Chinese texts.
    fonts-dejavu-core
    fonts-noto-cjk
    imagemagick
    # The Windows stage: the core and its tests cross-built with MinGW-w64 (GoogleTest from
    # its Debian sources) and run under Wine.
    binutils-mingw-w64-x86-64
    g++-mingw-w64-x86-64-posix
    googletest
    wine64
    # Sanitizer runs on kernels with many random mmap bits need setarch.
    util-linux
    # The leak check of a whole program life in the plain build.
    valgrind
)

missing=()
for pkg in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q '^install ok installed$'; then
        missing+=("$pkg")
    fi
done

if [ "${#missing[@]}" -eq 0 ]; then
    echo "deps: all ${#PACKAGES[@]} packages are installed"
    exit 0
fi

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
        SUDO=(sudo)
    else
        echo "deps: missing packages (${missing[*]}); run this script as root" >&2
        exit 1
    fi
fi

echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "deps: done"
