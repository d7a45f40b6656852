#!/usr/bin/env bash
# Builds the project twice (release, and ASan+UBSan with clang) and runs the whole test suite in both,
# then builds the libFuzzer targets with clang and fuzzes each for a bounded time
# (KORVANE_FUZZ_SECONDS per target, 60 by default; 0 replays the inputs only), and last builds the
# Windows programs (scripts/build-windows.sh) and runs their checks and their road under wine on Xvfb
# (KORVANE_WINE_PORT is the loopback port of its server; KORVANE_WINDOWS=0 leaves this stage out).
# The first run on a machine also builds the static Qt of the Windows programs; later runs reuse it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$root/scripts/install-deps.sh" test

run_suite() {
    local dir=$1; shift
    cmake -S "$root" -B "$dir" "$@"
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

echo "== release build"
run_suite "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DKORVANE_WINDOWS_BUILD_DIR=
echo "== sanitizer build (clang, ASan+UBSan)"
# clang, because its undefined-behaviour group holds the enum check that GCC lacks: an int
# outside an enumeration's values, passed as that enumeration, is caught.
run_suite "$root/build/sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_SANITIZE=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
echo "== fuzz build (clang, libFuzzer + ASan+UBSan)"
"$root/fuzz/run-fuzz.sh" "$root/build/fuzz" "${KORVANE_FUZZ_SECONDS:-60}"

[ "${KORVANE_WINDOWS:-1}" = 0 ] && exit 0
echo "== Windows programs (mingw-w64, static Qt) and their road under wine"
windows_dir=$root/build/windows-test
KORVANE_INFO_BASE_URL=http://127.0.0.1:${KORVANE_WINE_PORT:-47613} \
    "$root/scripts/build-windows.sh" "$windows_dir"
cmake -S "$root" -B "$root/build/release" -DKORVANE_WINDOWS_BUILD_DIR="$windows_dir"
cmake --build "$root/build/release" -j "$jobs"
# A display of its own for the Windows program; Xvfb names the free number it took.
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null; rm -f "$display_file"' EXIT
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
[ -s "$display_file" ] || { echo "Xvfb did not start" >&2; exit 1; }
DISPLAY=:$(head -n 1 "$display_file") ctest --test-dir "$root/build/release" -L windows --output-on-failure
