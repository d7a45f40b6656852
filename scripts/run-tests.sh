#!/usr/bin/env bash
# Builds the project twice (release, and ASan+UBSan with clang) and runs the whole test suite in both,
# then builds the libFuzzer targets with clang and fuzzes each for a bounded time
# (KORVANE_FUZZ_SECONDS per target, 60 by default; 0 replays the inputs only), and last builds the
# Windows programs (scripts/build-windows.sh) and runs their checks and their road under wine on Xvfb,
# over http and https, and with the 32-bit program too where the kernel runs 32-bit programs (then
# wine's 32-bit half is installed). KORVANE_WINE_PORT is the loopback port of the road's server;
# KORVANE_WINDOWS=0 leaves this stage out. The first run on a machine also builds the static
# OpenSSL and Qt of the Windows programs; later runs reuse them.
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

# Prints why not and fails when this kernel does not run 32-bit x86 programs (a kernel may be built
# without that, or have it switched off): runs a 96-byte 32-bit ELF program that only exits with 0.
kernel_runs_32bit() {
    local probe status=0 output
    probe=$(mktemp)
    printf '\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08\x60\x00\x00\x00\x60\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00' >"$probe"
    # mov eax, 1 (exit); mov ebx, 0; int 0x80
    printf '\xb8\x01\x00\x00\x00\xbb\x00\x00\x00\x00\xcd\x80' >>"$probe"
    chmod +x "$probe"
    output=$("$probe" 2>&1) || status=$?
    rm -f "$probe"
    [ "$status" = 0 ] && return 0
    echo "a 32-bit test program ended with $status${output:+: ${output##*: }}"
    return 1
}

# Wine's 32-bit half, with the i386 architecture it comes from.
install_wine32() {
    dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed" && return
    echo "Installing: wine32:i386"
    dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends wine32:i386
}

echo "== Windows programs (mingw-w64, static OpenSSL and Qt) and their road under wine"
windows_dir=$root/build/windows-test
port=${KORVANE_WINE_PORT:-47613}
KORVANE_INFO_BASE_URL=http://127.0.0.1:$port "$root/scripts/build-windows.sh" "$windows_dir"
KORVANE_INFO_BASE_URL=https://127.0.0.1:$port KORVANE_WINDOWS_ARCHS=x86_64 \
    "$root/scripts/build-windows.sh" "$windows_dir/https"
if why_not=$(kernel_runs_32bit); then
    install_wine32
    wine32=ON
else
    echo "== the 32-bit program is NOT run under wine: this kernel does not run 32-bit programs ($why_not)"
    wine32=OFF
fi
cmake -S "$root" -B "$root/build/release" -DKORVANE_WINDOWS_BUILD_DIR="$windows_dir" \
    -DKORVANE_WINE_32BIT=$wine32
cmake --build "$root/build/release" -j "$jobs"
# A display of its own for the Windows program; Xvfb names the free number it took.
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null; rm -f "$display_file"' EXIT
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
[ -s "$display_file" ] || { echo "Xvfb did not start" >&2; exit 1; }
DISPLAY=:$(head -n 1 "$display_file") ctest --test-dir "$root/build/release" -L windows --output-on-failure
