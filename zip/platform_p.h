#ifndef KORVANE_PLATFORM_P_H
#define KORVANE_PLATFORM_P_H

/* The platform layer of the zip library: setFileTimestamp, and creating the reader's
   output files (and putting one in the place of a file that exists) without following
   links, and telling what stands at a path. Kept free of Qt so that they build with a plain C
   compiler for either platform. */

#ifdef __cplusplus
extern "C" {
#endif

/* Broken-down local wall-clock time, as the archive stores it. */
struct ZipLocalTime
{
    int year, month, day, hour, minute, second, millisecond;
};

/* What opening an output file came to. Only a new file is opened: a file, link or special
   file that exists already is left alone for the caller to replace whole (EXISTS); a refused
   name is one that can be neither written nor replaced (on Windows, a device). */
enum { ZIP_OUTPUT_OPENED, ZIP_OUTPUT_FAILED, ZIP_OUTPUT_REFUSED, ZIP_OUTPUT_EXISTS };

/* What stands at a path, links not followed. */
enum { ZIP_PATH_MISSING, ZIP_PATH_FOLDER, ZIP_PATH_LINK, ZIP_PATH_OTHER };

#ifdef _WIN32
#include <wchar.h>
/* Creates the new file `name` (UTF-16) for writing and gives a C runtime descriptor in
   `fd`. A file or a reparse point in its place is left for replacing, a device refused. */
int zipOpenOutputFile(const wchar_t* name, int* fd);
/* Puts the closed file `from` in the place of `to` in one step, replacing a file or a
   reparse point there (the link, not what it names), read-only or not. */
int zipReplaceFile(const wchar_t* from, const wchar_t* to);
/* What stands at `name` (UTF-16); a reparse point counts as a link. */
int zipPathKind(const wchar_t* name);
/* Opens the existing file `name` (UTF-16) for writing and sets its last-write time. */
int zipSetLastWriteTime(const wchar_t* name, const struct ZipLocalTime* time);
#else
/* Creates the new file `name` (local 8-bit encoding, mode 0666 less the umask) for
   writing and gives its descriptor in `fd`. A file, a symbolic link, a FIFO or any other
   special file in its place is left untouched for replacing. `executeBits` 0 to 0111 become the
   file's execute bits, for the classes that may read it; -1 leaves the mode alone. */
int zipOpenOutputFile(const char* name, int executeBits, int* fd);
/* Puts the closed file `from` in the place of `to` in one step, replacing whatever but a
   folder stands there (a link itself, not what it names). */
int zipReplaceFile(const char* from, const char* to);
/* What stands at `name`. */
int zipPathKind(const char* name);
/* Opens the existing file `name` (local 8-bit encoding) for writing and sets its
   modification time, reading the fields at the UTC offset valid now, as Windows
   does; access time is left alone. */
int zipSetLastWriteTime(const char* name, const struct ZipLocalTime* time);
#endif

/* What turning local fields into a file time needs to know of the time zone, looked up
   once for many files: the offset from UTC valid now, in seconds east. Windows converts
   through the system for each file and keeps nothing here. */
struct ZipTimeZone
{
    long utcOffset;
};

/* Looks the zone up as it is now; 0 when it cannot be known. */
int zipTimeZoneNow(struct ZipTimeZone* zone);

/* Sets the last-write time of the file open for writing on descriptor `fd`, reading the
   fields in `zone` (as zipSetLastWriteTime reads them when the zone is looked up just
   before). Once the data is written, it saves reopening the file. */
int zipSetLastWriteTimeOf(int fd, const struct ZipLocalTime* time, const struct ZipTimeZone* zone);

#ifdef __cplusplus
}
#endif

#endif
