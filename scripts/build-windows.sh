#!/usr/bin/env bash
# Cross-builds the Windows program, KorvaneLauncher.exe, with mingw-w64 against a static Qt.
#
# Usage: build-windows.sh [build-dir]          (default: build/windows)
#   KORVANE_WINDOWS_ARCHS   "i686", "x86_64" or both (default "i686 x86_64")
#   KORVANE_INFO_BASE_URL   passed to the CMake variable of that name when set
#   KORVANE_QT_ONLY=1       make (or find) the static Qt and stop
#   KORVANE_CACHE           where the Qt source and builds are kept (default ~/.cache/korvane)
#
# The static Qt is made from Debian's Qt source once per version, architecture and configure options,
# and reused from the cache afterwards. The executables land in <build-dir>/<arch>/app/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(realpath -m "${1:-$root/build/windows}")
archs=${KORVANE_WINDOWS_ARCHS:-i686 x86_64}
cache=${KORVANE_CACHE:-$HOME/.cache/korvane}
jobs=${KORVANE_JOBS:-$(nproc)}
[ "$jobs" -gt 6 ] && jobs=6

qt_version=5.15.8
qt_package=qtbase-opensource-src

# Only what the program links: Core, Gui, Widgets, Network and the platform, jpeg and style plugins.
qt_options=(
    -static -static-runtime -release -opensource -confirm-license
    -nomake examples -nomake tests
    -no-opengl -no-dbus -no-icu -no-fontconfig
    -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-freetype -qt-harfbuzz
    -no-sql-sqlite -no-sql-odbc
    -no-feature-tabletevent
    -no-feature-sql -no-feature-concurrent -no-feature-xml -no-feature-testlib
    -no-feature-direct2d -no-feature-vnc
    -no-feature-imageformat_ppm -no-feature-imageformat_xbm -no-feature-imageformat_xpm
)
qt_modules=(corelib gui widgets network platformsupport platformheaders winmain 3rdparty-libjpeg)
qt_plugins=(platforms/windows imageformats/jpeg styles/windowsvista)

log() { echo "== $*"; }

# Debian's source package, unpacked once.
fetch_qt_source() {
    local src=$cache/qt-$qt_version-src
    if [ -f "$src/.complete" ]; then echo "$src"; return; fi
    rm -rf "$src" "$src.dl"
    mkdir -p "$src.dl"
    local version
    version=$(debian_qt_version)
    [ -n "$version" ] || { add_deb_src >&2; version=$(debian_qt_version); }
    [ -n "$version" ] || { echo "no source package $qt_package $qt_version" >&2; exit 1; }
    (cd "$src.dl" && apt-get source -qq "$qt_package=$version" >&2)
    local unpacked
    unpacked=$(find "$src.dl" -mindepth 1 -maxdepth 1 -type d -name "qtbase*" | head -n 1)
    [ -n "$unpacked" ] || { echo "Qt source not unpacked" >&2; exit 1; }
    mv "$unpacked" "$src"
    rm -rf "$src.dl"
    touch "$src/.complete"
    echo "$src"
}

debian_qt_version() {
    apt-cache showsrc "$qt_package" 2>/dev/null | sed -n "s/^Version: \($qt_version[+~-].*\)/\1/p" | head -n 1
}

# A deb-src entry beside each archive apt already uses for binaries.
add_deb_src() {
    local list=/etc/apt/sources.list.d/korvane-deb-src.sources
    [ -f "$list" ] && return
    log "adding deb-src entries ($list)"
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        grep -q '^URIs: .*debian' "$f" || continue
        sed -e 's/^Types: deb$/Types: deb-src/' "$f"
        echo
    done > "$list.tmp"
    if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^deb \(.*debian.*\)/deb-src \1/p' /etc/apt/sources.list > /etc/apt/sources.list.d/korvane-deb-src.list
    fi
    mv "$list.tmp" "$list"
    apt-get update -qq
}

# The mingw compilers with the posix thread model under the plain triplet names Qt's mkspec expects.
cross_prefix() {
    local triplet=$1-w64-mingw32 dir=$cache/cross-$1
    mkdir -p "$dir"
    local tool
    for tool in gcc g++; do ln -sf "/usr/bin/$triplet-$tool-posix" "$dir/$triplet-$tool"; done
    for tool in ar ranlib nm objcopy objdump strip windres ld; do ln -sf "/usr/bin/$triplet-$tool" "$dir/$triplet-$tool"; done
    echo "$dir/$triplet-"
}

qt_key() {
    echo "qt-$qt_version-$1-$(printf '%s\n' "${qt_options[@]}" "${qt_modules[@]}" "${qt_plugins[@]}" | sha1sum | cut -c1-10)"
}

# Configures and builds the static Qt for one architecture; the build folder is its own prefix.
# A configured but unfinished build is taken up where it stopped.
build_qt() {
    local arch=$1 src qt
    qt=$cache/$(qt_key "$arch")
    if [ -f "$qt/.complete" ]; then echo "$qt"; return; fi
    src=$(fetch_qt_source)
    local start=$SECONDS
    if [ ! -f "$qt/.configured" ]; then
        rm -rf "$qt"
        mkdir -p "$qt"
        log "configuring Qt $qt_version for $arch in $qt" >&2
        (cd "$qt" && MAKEFLAGS=-j$jobs "$src/configure" -prefix "$qt" -xplatform win32-g++ \
            -device-option CROSS_COMPILE="$(cross_prefix "$arch")" "${qt_options[@]}" \
            && make sub-src-qmake_all) >"$qt/configure.log" 2>&1 || fail_with_log "$qt/configure.log"
        touch "$qt/.configured"
    fi
    log "building Qt for $arch" >&2
    local m targets=()
    for m in "${qt_modules[@]}"; do targets+=("sub-$m-make_first"); done
    make -C "$qt/src" -j "$jobs" "${targets[@]}" >"$qt/build.log" 2>&1 || fail_with_log "$qt/build.log"
    drop_xpm_cursors "$src"
    local p
    for p in "${qt_plugins[@]}"; do
        make -C "$qt/src/plugins/$p" -j "$jobs" >>"$qt/build.log" 2>&1 || fail_with_log "$qt/build.log"
    done
    forget_unbuilt_plugins "$qt"
    echo "$((SECONDS - start))" >> "$qt/build-seconds"
    log "Qt for $arch built in $((SECONDS - start)) s" >&2
    touch "$qt/.complete"
    echo "$qt"
}

# Without the XPM reader the Windows platform plugin cannot make its drag-and-drop cursors from
# XPM data; the program never drags, so those cursors fall back to none.
drop_xpm_cursors() {
    sed -i 's/QPixmap(\([A-Za-z]*DragCursorXpmC\))/QPixmap()/' \
        "$1/src/plugins/platforms/windows/qwindowscursor.cpp"
}

# Qt's package names every plugin that was configured; those left unbuilt must not be named.
forget_unbuilt_plugins() {
    local qt=$1 file library
    for file in "$qt"/lib/cmake/Qt5*/Qt5*_*.cmake; do
        library=$(sed -n 's/^_populate_[A-Za-z]*_plugin_properties([A-Za-z0-9_]* RELEASE "\([^"]*\)".*/\1/p' "$file")
        [ -n "$library" ] && [ ! -f "$qt/plugins/$library" ] && rm -f "$file" "${file%.cmake}_Import.cpp"
    done
    return 0
}

fail_with_log() {
    tail -n 40 "$1" >&2
    echo "failed; the whole log is $1" >&2
    exit 1
}

# The program for one architecture, against its static Qt.
build_program() {
    local arch=$1 qt=$2 dir=$build_dir/$1
    local options=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-$arch.cmake"
                   -DCMAKE_PREFIX_PATH="$qt" -DCMAKE_BUILD_TYPE=Release)
    [ -n "${KORVANE_INFO_BASE_URL:-}" ] && options+=(-DKORVANE_INFO_BASE_URL="$KORVANE_INFO_BASE_URL")
    log "building KorvaneLauncher.exe for $arch in $dir"
    cmake -S "$root" -B "$dir" "${options[@]}" >/dev/null
    cmake --build "$dir" -j "$jobs" --target KorvaneLauncher
    log "built $dir/app/KorvaneLauncher.exe"
}

for arch in $archs; do
    case $arch in i686|x86_64) ;; *) echo "unknown architecture: $arch" >&2; exit 2 ;; esac
done
"$root/scripts/install-deps.sh" windows
for arch in $archs; do
    qt_dir=$(build_qt "$arch")
    log "Qt for $arch: $qt_dir"
    [ "${KORVANE_QT_ONLY:-0}" = 1 ] || build_program "$arch" "$qt_dir"
done
