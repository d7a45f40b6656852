#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
# Usage: install-deps.sh build|test|bench|windows
set -euo pipefail

windows_packages=(
    # The mingw-w64 cross compilers (posix threads), their binutils and zlib.
    g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix gcc-mingw-w64-i686-posix
    gcc-mingw-w64-x86-64-posix binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 libz-mingw-w64-dev
    # Fetching and building Qt's source package, with Debian's Qt tools of the same version.
    dpkg-dev xz-utils perl python3 make qtbase5-dev-tools
)

if [ "${1:-build}" = windows ]; then
    packages=(build-essential cmake "${windows_packages[@]}")
else
    packages=(build-essential cmake pkg-config qtbase5-dev qtbase5-dev-tools zlib1g-dev)
    packages+=(libdeflate-dev) # the zip library's CRC-32
    # Metric twin of the window's font, so the window and its screenshots look as designed.
    packages+=(fonts-crosextra-carlito)
    packages+=(libssl-dev)  # libcrypto, for the SHA-1 of the digest checks
fi
if [ "${1:-build}" = test ]; then
    # The Windows programs, their checks (icoutils' wrestool) and their road under wine on Xvfb.
    packages+=("${windows_packages[@]}" icoutils xvfb)
    # Third-party zip tools for interop tests.
    packages+=(zip unzip python3 libarchive-tools)
    # The certificates of the TLS tests.
    packages+=(openssl)
    # Cross compiler and runner for the Win32 file-time layer's test.
    packages+=(gcc-mingw-w64-x86-64 wine64)
    # clang 14 with its runtime libraries for the libFuzzer targets.
    packages+=(clang libclang-rt-14-dev)
fi
if [ "${1:-build}" = bench ]; then
    # The peers the benchmark measures ours against, its local server and its chart.
    packages+=(libarchive-tools p7zip-full unzip zip python3 nginx gnuplot-nox curl openssl)
    # A real Java runtime to zip as an input, when there is none.
    compgen -G "/usr/lib/jvm/*/bin/java" > /dev/null || packages+=(openjdk-17-jre-headless)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
