#ifndef KORVANE_FILETIME_P_H
#define KORVANE_FILETIME_P_H

/* The platform piece of setFileTimestamp, kept free of Qt so that it builds
   with a plain C compiler for either platform. */

#ifdef __cplusplus
extern "C" {
#endif

/* Broken-down local wall-clock time, as the archive stores it. */
struct ZipLocalTime {
    int year, month, day, hour, minute, second, millisecond;
};

#ifdef _WIN32
#include <wchar.h>
/* Opens the existing file `name` (UTF-16) for writing and sets its last-write time. */
int zipSetLastWriteTime(const wchar_t* name, const struct ZipLocalTime* time);
#else
/* Opens the existing file `name` (local 8-bit encoding) for writing and sets its
   modification time, reading the fields at the UTC offset valid now, as Windows
   does; access time is left alone. */
int zipSetLastWriteTime(const char* name, const struct ZipLocalTime* time);
#endif

#ifdef __cplusplus
}
#endif

#endif
