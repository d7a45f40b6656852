# Shared part of the mingw-w64 toolchain files: set KORVANE_MINGW_ARCH (i686 or x86_64) first.
# A static Qt built for that architecture is found through CMAKE_PREFIX_PATH (or Qt5_DIR).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${KORVANE_MINGW_ARCH})

set(korvane_triplet ${KORVANE_MINGW_ARCH}-w64-mingw32)
# The posix thread model, the one the static Qt is built with.
set(CMAKE_C_COMPILER ${korvane_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${korvane_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${korvane_triplet}-windres)

# The sysroot, after any roots given on the command line: the build script names there the
# prefixes of the static Qt, OpenSSL and libdeflate it made, whose files are found only so.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${korvane_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Qt's package files live outside the sysroot, in the prefix of the cross Qt.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# zlib as a static archive rather than the import library of zlib1.dll, and the C and C++ runtimes
# and winpthread linked in as well, so the program needs no DLL besides the system's. Stripped.
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -s")
