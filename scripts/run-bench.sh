#!/usr/bin/env bash
# Benchmarks our extraction, refusal, digest check, download, packing and whole road beside the
# best tools on this machine and writes bench/RESULTS.md and bench/ratios.png. See bench/README.md.
# Environment: KORVANE_BENCH_RUNS (default 5), KORVANE_BENCH_OPS (default 1,2,3,4,5,6),
# KORVANE_BENCH_WORKLOADS (default W1,W2,W3,W4), KORVANE_BENCH_PORT (default 18473),
# KORVANE_BENCH_CACHE (default ~/.cache/korvane/bench), KORVANE_BENCH_JOBS, KORVANE_BENCH_NOTE.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
port=${KORVANE_BENCH_PORT:-18473}
build="$root/build/bench"

"$root/scripts/install-deps.sh" bench

# A release build of its own, whose description address is the benchmark's local server.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_TESTS=OFF \
    -DKORVANE_INFO_BASE_URL="http://127.0.0.1:$port" > /dev/null
cmake --build "$build" -j "${KORVANE_BENCH_JOBS:-$(nproc)}"

KORVANE_BENCH_BUILD="$build" KORVANE_BENCH_PORT="$port" exec python3 -B "$root/bench/harness/bench.py"
