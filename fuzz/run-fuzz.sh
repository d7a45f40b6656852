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

# The targets make their temporary folders in one folder of this run, memory-backed where
# possible. Its name carries this shell's process id and it holds a mark with the same, so
# that a later run recognises what a killed run left and removes that alone.
tmp_parent=/dev/shm
[ -d "$tmp_parent" ] && [ -w "$tmp_parent" ] || tmp_parent=${TMPDIR:-/tmp}
run_prefix=korvane-fuzz-run.
mark_of() { echo "made by run-fuzz.sh $1"; }

remove_runs_left_by_killed_runs() {
    local dir pid
    for dir in "$tmp_parent/$run_prefix"*; do
        [ -d "$dir" ] && [ ! -L "$dir" ] && [ -O "$dir" ] || continue
        pid=${dir#"$tmp_parent/$run_prefix"}
        pid=${pid%%.*}
        [[ $pid =~ ^[0-9]+$ ]] || continue
        [ -f "$dir/.mark" ] && [ "$(cat "$dir/.mark")" = "$(mark_of "$pid")" ] || continue
        # A run still going is left alone; a process that took over its id is no run.
        if kill -0 "$pid" 2>/dev/null && { [ ! -r "/proc/$pid/cmdline" ] \
            || tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q run-fuzz.sh; }; then
            continue
        fi
        echo "removing $dir, left by a run that was killed"
        rm -rf -- "$dir"
    done
}

# Targets that end normally leave nothing in the run's folder; only a crash may.
require_nothing_left() {
    local left
    left=$(find "$run_tmp" -mindepth 1 ! -name .mark | head -n 20)
    [ -z "$left" ] && return 0
    echo "$1 left files behind in $run_tmp:"
    echo "$left"
    return 1
}

remove_runs_left_by_killed_runs
run_tmp=$(mktemp -d "$tmp_parent/$run_prefix$$.XXXXXX")
mark_of $$ >"$run_tmp/.mark"
export KORVANE_FUZZ_TMPDIR=$run_tmp
pids=()
trap 'rm -rf -- "$run_tmp"' EXIT
trap 'kill "${pids[@]}" 2>/dev/null; exit 130' INT TERM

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
    require_nothing_left "$target" || exit 1
done

[ "$seconds" -gt 0 ] || exit 0
echo "== fuzz: ${seconds}s per target"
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
# A crashed target leaves its folder, which the run removes; the others leave nothing.
if [ "$failed" = 0 ]; then
    require_nothing_left "the fuzzing run" || failed=1
fi
exit $failed
