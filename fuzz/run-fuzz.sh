#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, replays every seed and regression input once, then
# fuzzes each target for a bounded time. Usage: run-fuzz.sh BUILD_FOLDER [SECONDS_PER_TARGET]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
seconds=${2:-60}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug \
    -DKORVANE_FUZZ=ON -DKORVANE_BUILD_TESTS=OFF \
    -DKORVANE_BUILD_TOOLS=OFF -DKORVANE_BUILD_BENCH=OFF
cmake --build "$build" -j "$(nproc)" --target fuzzers

rm -rf "$build/seeds"
python3 "$root/fuzz/make_seeds.py" "$build/seeds"

targets=()
for binary in "$build"/fuzz/fuzz_*; do
    [ -x "$binary" ] && [ -f "$binary" ] && targets+=("$(basename "$binary")")
done

# Folders of inputs for one target that exist and hold at least one file.
inputs_of() {
    local name=${1#fuzz_} dir
    for dir in "$build/seeds/$name" "$root/fuzz/regressions/$name"; do
        [ -d "$dir" ] && [ -n "$(ls -A "$dir")" ] && echo "$dir"
    done
    return 0
}

echo "== fuzz: replaying seeds and regression inputs"
for target in "${targets[@]}"; do
    mapfile -t dirs < <(inputs_of "$target")
    [ ${#dirs[@]} -gt 0 ] || continue
    if ! log=$("$build/fuzz/$target" -runs=0 "${dirs[@]}" 2>&1); then
        echo "$target: FAILED on a saved input"
        tail -n 40 <<<"$log"
        exit 1
    fi
    echo "$target: $(tail -n 1 <<<"$log")"
done

[ "$seconds" -gt 0 ] || exit 0
echo "== fuzz: ${seconds}s per target"
pids=()
for target in "${targets[@]}"; do
    name=${target#fuzz_}
    corpus="$build/corpus/$name"
    artifacts="$build/artifacts/$name"
    mkdir -p "$corpus" "$artifacts"
    mapfile -t dirs < <(inputs_of "$target")
    "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
        -dict="$root/fuzz/zip.dict" -artifact_prefix="$artifacts/" "$corpus" "${dirs[@]}" \
        >"$build/$name.log" 2>&1 &
    pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
    name=${targets[$i]#fuzz_}
    if wait "${pids[$i]}"; then
        echo "$name: $(grep -E '^stat::number_of_executed_units' "$build/$name.log" | tr -d ' ') ok"
    else
        failed=1
        echo "$name: FAILED, input saved in $build/artifacts/$name/; add it to fuzz/regressions/$name/"
        tail -n 40 "$build/$name.log"
    fi
done
exit $failed
