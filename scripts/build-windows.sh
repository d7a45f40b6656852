#!/usr/bin/env bash
# Cross-builds the Windows program, KorvaneLauncher.exe, with mingw-w64 against a static Qt.
#
# Usage: build-windows.sh [build-dir]          (default: build/windows)
#   KORVANE_WINDOWS_ARCHS   "i686", "x86_64" or both (default "i686 x86_64")
#   KORVANE_INFO_BASE_URL   passed to the CMake variable of that name when set
#   KORVANE_QT_ONLY=1       make (or find) the static libraries and Qt, and stop
#   KORVANE_CACHE           where the sources and builds are kept (default ~/.cache/korvane)
#
# A static OpenSSL, a static libdeflate and a static Qt linked with that OpenSSL are made from Debian's
# source packages once per source version, architecture and build options (this script's own edits
# of a source included), and reused from the cache afterwards. The executables land in
# <build-dir>/<arch>/app/.
set -euo pipefail
# Failures inside $(...) end the script too.
shopt -s inherit_errexit
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(realpath -m "${1:-$root/build/windows}")
archs=${KORVANE_WINDOWS_ARCHS:-i686 x86_64}
cache=${KORVANE_CACHE:-$HOME/.cache/korvane}
jobs=${KORVANE_JOBS:-$(nproc)}
[ "$jobs" -gt 6 ] && jobs=6

qt_version=5.15.8
qt_package=qtbase-opensource-src
host_tools=/usr/lib/qt5/bin
openssl_package=openssl
libdeflate_package=libdeflate

# Only the libraries: no shared ones, no loadable modules or engines, none of the legacy ciphers.
openssl_options=(no-shared no-module no-dso no-engine no-legacy no-tests)

# Only what the program links: Core, Gui, Widgets, Network and the platform, jpeg and style plugins.
qt_options=(
    -static -static-runtime -release -opensource -confirm-license
    -nomake examples -nomake tests
    -no-opengl -no-dbus -no-icu -no-fontconfig
    -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -no-freetype -qt-harfbuzz
    -no-sql-sqlite -no-sql-odbc
    -no-feature-tabletevent
    -no-feature-sql -no-feature-concurrent -no-feature-xml -no-feature-testlib
    -no-feature-direct2d -no-feature-vnc
    -no-feature-imageformat_ppm -no-feature-imageformat_xbm -no-feature-imageformat_xpm
    # Parts of Core, Gui, Network and Widgets the program never reaches; each one left out is
    # compile time saved on every fresh machine.
    -no-feature-mimetype -no-feature-statemachine -no-feature-sharedmemory -no-feature-systemsemaphore
    -no-feature-commandlineparser -no-feature-translation -no-feature-pdf -no-feature-textodfwriter
    -no-feature-movie -no-feature-systemtrayicon -no-feature-sessionmanager
    -no-feature-networkdiskcache -no-feature-localserver -no-feature-ftp -no-feature-bearermanagement
    -no-feature-dnslookup
    -no-feature-graphicsview -no-feature-mdiarea -no-feature-calendarwidget -no-feature-datetimeedit
    -no-feature-colordialog -no-feature-filedialog -no-feature-fontdialog -no-feature-fontcombobox
    -no-feature-inputdialog -no-feature-errormessage -no-feature-wizard -no-feature-progressdialog
    -no-feature-undocommand -no-feature-columnview -no-feature-datawidgetmapper -no-feature-treewidget
    -no-feature-tablewidget -no-feature-listwidget -no-feature-splashscreen -no-feature-lcdnumber
    -no-feature-dial -no-feature-keysequenceedit -no-feature-syntaxhighlighter -no-feature-textbrowser
    -no-feature-toolbox -no-feature-commandlinkbutton -no-feature-dockwidget -no-feature-scroller
    -no-feature-dirmodel -no-feature-fscompleter -no-feature-filesystemmodel
    -no-feature-textmarkdownreader -no-feature-textmarkdownwriter -no-feature-codecs
    -no-feature-big_codecs -no-feature-style-fusion
    # Debian's own moc, rcc and uic of the same version, instead of building Qt's tools once more.
    -external-hostbindir "$host_tools"
    # Core (with the digest the program checks every file with) and Gui at -O2 instead of -O3, the
    # rest at -O1: the program spends no measurable time there, and the build takes much less.
    QMAKE_CFLAGS_OPTIMIZE_FULL=-O2
    QMAKE_CFLAGS_RELEASE-=-O2 QMAKE_CFLAGS_RELEASE+=-O1
    QMAKE_CXXFLAGS_RELEASE-=-O2 QMAKE_CXXFLAGS_RELEASE+=-O1
)
# The folders of Qt's source tree the program links, in the order they depend on each other.
qt_parts=(3rdparty/pcre2 corelib winmain network 3rdparty/harfbuzz-ng 3rdparty/libpng gui
          platformheaders platformsupport widgets 3rdparty/libjpeg)
qt_plugins=(platforms/windows imageformats/jpeg styles/windowsvista)

log() { echo "== $*"; }

# The versions of a Debian source package that start with the given prefix, newest first.
debian_source_versions() {
    local package=$1 prefix=$2 version sorted=() i
    for version in $(apt-cache showsrc "$package" 2>/dev/null | sed -n 's/^Version: //p'); do
        [[ $version == "$prefix"* ]] || continue
        for ((i = ${#sorted[@]}; i > 0; i--)); do
            dpkg --compare-versions "$version" gt "${sorted[i - 1]}" || break
            sorted[i]=${sorted[i - 1]}
        done
        sorted[i]=$version
    done
    printf '%s\n' "${sorted[@]}"
}

# Like debian_source_versions, adding deb-src entries to apt's sources when it knows no such package.
source_versions() {
    local versions
    versions=$(debian_source_versions "$1" "$2")
    [ -n "$versions" ] || { add_deb_src >&2; versions=$(debian_source_versions "$1" "$2"); }
    echo "$versions"
}

# Debian's source package of that version, unpacked (its patches applied) once, and then edited
# by the function named third, if any; each edit has a tree of its own. Fails when the archive
# does not serve that version.
fetch_source() {
    local package=$1 version=$2 edit=${3:-} src=$cache/src-$1-$2
    [ -n "$edit" ] && src+=-$(digest_of "$(declare -f "$edit")")
    if [ -f "$src/.complete" ]; then echo "$src"; return; fi
    rm -rf "$src" "$src.dl"
    mkdir -p "$src.dl"
    log "fetching the source package $package $version" >&2
    (cd "$src.dl" && apt-get source -qq "$package=$version" >/dev/null 2>"$src.dl.log") \
        || { sed -n '/^E:/p' "$src.dl.log" >&2; rm -rf "$src.dl" "$src.dl.log"; return 1; }
    rm -f "$src.dl.log"
    local unpacked
    unpacked=$(find "$src.dl" -mindepth 1 -maxdepth 1 -type d | head -n 1)
    [ -n "$unpacked" ] || { echo "$package source not unpacked" >&2; return 1; }
    [ -z "$edit" ] || "$edit" "$unpacked" || return 1
    mv "$unpacked" "$src"
    rm -rf "$src.dl"
    touch "$src/.complete"
    echo "$src"
}

# A build of a source package, made once by "BUILDER ARCH SOURCE FOLDER" and cached under a name
# of its source version, architecture, options and the text of BUILDER and EDIT, so that a changed
# option or script edit builds anew. It is made from the newest version apt knows whose source the
# archive serves (a security update's source can lag behind its list), edited by EDIT when named.
# Usage: cached_build NAME PACKAGE VERSION-PREFIX ARCH "OPTIONS..." BUILDER [EDIT]
cached_build() {
    local name=$1 package=$2 prefix=$3 arch=$4 options=$5 builder=$6 edit=${7:-}
    local digest version dir src start
    digest=$(digest_of "$options" "$(declare -f "$builder")" "${edit:+$(declare -f "$edit")}")
    for version in $(source_versions "$package" "$prefix"); do
        dir=$cache/$name-$version-$arch-$digest
        if [ -f "$dir/.complete" ]; then echo "$dir"; return; fi
        src=$(fetch_source "$package" "$version" "$edit") \
            || { log "source package $package $version not to be fetched" >&2; continue; }
        start=$SECONDS
        log "building $name $version for $arch in $dir" >&2
        "$builder" "$arch" "$src" "$dir"
        echo "$((SECONDS - start))" >> "$dir/build-seconds"
        log "$name for $arch built in $((SECONDS - start)) s" >&2
        touch "$dir/.complete"
        echo "$dir"
        return
    done
    echo "no source package $package ${prefix:+$prefix* }to be fetched" >&2
    exit 1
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

# Short digest of what a cached build is made from beyond its source version and architecture.
digest_of() {
    printf '%s\n' "$@" | sha1sum | cut -c1-10
}

# A static OpenSSL for one architecture, installed into its own prefix in the cache.
build_openssl() {
    cached_build openssl "$openssl_package" "" "$1" "${openssl_options[*]}" make_openssl \
        mend_openssl_source
}

make_openssl() {
    local arch=$1 src=$2 prefix=$3 target=mingw64
    [ "$arch" = i686 ] && target=mingw
    rm -rf "$prefix"
    mkdir -p "$prefix/build" "$prefix/include/openssl" "$prefix/lib"
    # The folders compiled in are Windows ones that only administrators may write (its
    # configuration's is OpenSSL's own Windows default), not Configure's Unix defaults, which a
    # Windows user could create on the current drive.
    (cd "$prefix/build" \
        && "$src/Configure" "$target" --cross-compile-prefix="$(cross_prefix "$arch")" \
               "${openssl_options[@]}" \
        && make -j "$jobs" build_libs OPENSSLDIR="C:/Program Files/Common Files/SSL" \
               ENGINESDIR="C:/Program Files/OpenSSL/lib/engines-3" \
               MODULESDIR="C:/Program Files/OpenSSL/lib/ossl-modules") \
        >"$prefix/build.log" 2>&1 || fail_with_log "$prefix/build.log"
    cp "$src"/include/openssl/*.h "$prefix/build"/include/openssl/*.h "$prefix/include/openssl/"
    cp "$prefix/build/libssl.a" "$prefix/build/libcrypto.a" "$prefix/lib/"
    rm -rf "$prefix/build"
}

# Debian's "pic" patch makes OpenSSL's 32-bit x86 assembly reach its data through the ELF global
# offset table, which Windows objects cannot express: the Windows libraries are built without it.
mend_openssl_source() {
    patch -R -p1 -s -d "$1" <"$1/debian/patches/pic.patch"
}

# A static libdeflate for one architecture, from its own Makefile, in its own prefix.
build_libdeflate() {
    cached_build libdeflate "$libdeflate_package" "" "$1" "" make_libdeflate
}

# Built in a copy, since the source tree is shared between the architectures.
make_libdeflate() {
    local arch=$1 src=$2 prefix=$3
    rm -rf "$prefix"
    mkdir -p "$prefix/include" "$prefix/lib"
    cp -a "$src" "$prefix/build"
    make -C "$prefix/build" -j "$jobs" CC="$(cross_prefix "$arch")gcc" libdeflatestatic.lib \
        >"$prefix/build.log" 2>&1 || fail_with_log "$prefix/build.log"
    cp "$prefix/build/libdeflate.h" "$prefix/include/"
    cp "$prefix/build/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
    rm -rf "$prefix/build"
}

# The static Qt for one architecture, with the static OpenSSL in the folder named second linked
# into its network module.
build_qt() {
    local arch=$1 openssl=$2
    qt_build_options=("${qt_options[@]}" -openssl-linked "OPENSSL_INCDIR=$openssl/include"
                      "OPENSSL_LIBDIR=$openssl/lib" "OPENSSL_LIBS=-lssl -lcrypto -lws2_32 -lcrypt32")
    cached_build qt "$qt_package" "$qt_version+" "$arch" \
        "${qt_build_options[*]} ${qt_parts[*]} ${qt_plugins[*]}" make_qt mend_qt_source
}

# Configures and builds the static Qt with qt_build_options; the build folder is its own prefix.
# A configured but unfinished build is taken up where it stopped.
make_qt() {
    local arch=$1 src=$2 qt=$3
    if [ ! -f "$qt/.configured" ]; then
        rm -rf "$qt"
        mkdir -p "$qt"
        (cd "$qt" && MAKEFLAGS=-j$jobs "$src/configure" -prefix "$qt" -xplatform win32-g++ \
            -device-option CROSS_COMPILE="$(cross_prefix "$arch")" "${qt_build_options[@]}" \
            && make sub-src-qmake_all) >"$qt/configure.log" 2>&1 || fail_with_log "$qt/configure.log"
        touch "$qt/.configured"
    fi
    local part
    for part in "${qt_parts[@]}" "${qt_plugins[@]/#/plugins/}"; do
        make -C "$qt/src/$part" -j "$jobs" >>"$qt/build.log" 2>&1 || fail_with_log "$qt/build.log"
    done
    forget_unbuilt_plugins "$qt"
    link_host_tools "$qt"
}

# Two places in Qt's plugins assume parts that are left out here. Without the XPM reader the
# Windows platform plugin cannot make its drag-and-drop cursors from XPM data; the program never
# drags, so those cursors fall back to none. The style plugin includes the input dialog's header
# unguarded, though it uses the dialog only where that part is there.
mend_qt_source() {
    sed -i 's/QPixmap(\([A-Za-z]*DragCursorXpmC\))/QPixmap()/' \
        "$1/src/plugins/platforms/windows/qwindowscursor.cpp"
    perl -0pi -e 's/(?<!QT_CONFIG\(inputdialog\)\n)(#include <qinputdialog\.h>\n)/#if QT_CONFIG(inputdialog)\n$1#endif\n/' \
        "$1/src/plugins/styles/windowsvista/qwindowsvistastyle_p_p.h"
}

# Qt's CMake package looks for the tools beside qmake.
link_host_tools() {
    local tool
    for tool in moc rcc uic; do ln -sf "$host_tools/$tool" "$1/bin/$tool"; done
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

# The program for one architecture, against its static Qt, OpenSSL and libdeflate.
build_program() {
    local arch=$1 qt=$2 openssl=$3 libdeflate=$4 dir=$build_dir/$1
    local options=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-$arch.cmake"
                   -DCMAKE_PREFIX_PATH="$qt" -DCMAKE_BUILD_TYPE=Release
                   -DCMAKE_FIND_ROOT_PATH="$qt;$openssl;$libdeflate"
                   -DOPENSSL_ROOT_DIR="$openssl" -DOPENSSL_USE_STATIC_LIBS=TRUE
                   -DLIBDEFLATE_INCLUDE_DIR="$libdeflate/include"
                   -DLIBDEFLATE_LIBRARY="$libdeflate/lib/libdeflate.a")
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
    openssl_dir=$(build_openssl "$arch")
    libdeflate_dir=$(build_libdeflate "$arch")
    qt_dir=$(build_qt "$arch" "$openssl_dir")
    log "Qt for $arch: $qt_dir"
    [ "${KORVANE_QT_ONLY:-0}" = 1 ] || build_program "$arch" "$qt_dir" "$openssl_dir" "$libdeflate_dir"
done
