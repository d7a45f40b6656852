#!/usr/bin/env bash
# Builds the project twice (release, and ASan+UBSan with clang) and runs the whole test suite in both,
# then builds the libFuzzer targets with clang and fuzzes each for a bounded time
# (KORVANE_FUZZ_SECONDS per target, 60 by default; 0 replays the inputs only).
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
run_suite "$root/build/release" -DCMAKE_BUILD_TYPE=Release
echo "== sanitizer build (clang, ASan+UBSan)"
# clang, because its undefined-behaviour group holds the enum check that GCC lacks: an int
# outside an enumeration's values, passed as that enumeration, is caught.
run_suite "$root/build/sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_SANITIZE=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
echo "== fuzz build (clang, libFuzzer + ASan+UBSan)"
"$root/fuzz/run-fuzz.sh" "$root/build/fuzz" "${KORVANE_FUZZ_SECONDS:-60}"
