#!/usr/bin/env bash
# Builds the bootstrapper and starts its window (offscreen when there is no display).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/install-deps.sh" build
cmake -S "$root" -B "$root/build/demo" -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_TESTS=OFF
cmake --build "$root/build/demo" -j "$(nproc)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    export QT_QPA_PLATFORM=offscreen
fi
timeout 10 "$root/build/demo/app/KorvaneLauncher" || true
