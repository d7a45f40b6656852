/*
 * The Windows side of file handling for extraction: it sets a file's last-write time from
 * broken-down local fields, opens output files, and classifies paths. Both time setters go through
 * setLastWriteTime, which leaves the conversion from local time to Windows. For that reason
 * zipTimeZoneNow reports offset 0 and the zone argument goes unused here. An output file is opened
 * as a HANDLE, checked, emptied, and then handed over to a C descriptor that owns it from then on.
 */
#include "filetime_p.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

static int setLastWriteTime(HANDLE file, const struct ZipLocalTime* local)
{
    SYSTEMTIME st;
    st.wYear = (WORD)local->year;
    st.wMonth = (WORD)local->month;
    st.wDayOfWeek = 0; /* ignored by the conversion */
    st.wDay = (WORD)local->day;
    st.wHour = (WORD)local->hour;
    st.wMinute = (WORD)local->minute;
    st.wSecond = (WORD)local->second;
    st.wMilliseconds = (WORD)local->millisecond;

    FILETIME localTime, utcTime;
    /* Any failing step stops the chain and gives 0. LocalFileTimeToFileTime applies the zone's
       current bias, including daylight saving if it is in force now. The NULL arguments leave
       creation and access times unchanged. */
    return SystemTimeToFileTime(&st, &localTime) && LocalFileTimeToFileTime(&localTime, &utcTime)
        && SetFileTime(file, NULL, NULL, &utcTime);
}

int zipSetLastWriteTime(const wchar_t* name, const struct ZipLocalTime* local)
{
    /* OPEN_EXISTING never creates a file; write access is what SetFileTime needs. */
    HANDLE file = CreateFileW(name, GENERIC_WRITE, FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    const int ok = setLastWriteTime(file, local);
    CloseHandle(file);
    /* Reduces any nonzero BOOL to 1. */
    return ok ? 1 : 0;
}

int zipTimeZoneNow(struct ZipTimeZone* zone)
{
    /* Zero, because Windows does the zone conversion in setLastWriteTime. */
    zone->utcOffset = 0;
    return 1;
}

int zipSetLastWriteTimeOf(int fd, const struct ZipLocalTime* local, const struct ZipTimeZone* zone)
{
    (void)zone;
    /* The handle is only borrowed from the descriptor, so it is not closed here. */
    HANDLE file = (HANDLE)_get_osfhandle(fd);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    return setLastWriteTime(file, local) ? 1 : 0;
}

/* A handle on a plain file on disk: no reparse point, no folder, no device. */
static int isPlainDiskFile(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION info;
    /* FILE_TYPE_DISK rules out pipes, consoles and other devices. */
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info))
        return 0;
    /* Because the handle was opened with FILE_FLAG_OPEN_REPARSE_POINT, a symbolic link or junction
       shows its own reparse attribute here. */
    return (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

int zipOpenOutputFile(const wchar_t* name, int* fd)
{
    /* FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, so that it can be refused. */
    HANDLE file = CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return ZIP_OUTPUT_FAILED;
    if (!isPlainDiskFile(file)) {
        CloseHandle(file);
        return ZIP_OUTPUT_REFUSED;
    }
    /* A fresh handle stands at offset 0, so this cuts an existing file to zero length. */
    if (!SetEndOfFile(file)) {
        CloseHandle(file);
        return ZIP_OUTPUT_FAILED;
    }
    /* Once this succeeds, the descriptor owns the handle and closing it closes the handle. Only on
       failure is the handle still closed here. */
    const int descriptor = _open_osfhandle((intptr_t)file, _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(file);
        return ZIP_OUTPUT_FAILED;
    }
    *fd = descriptor;
    return ZIP_OUTPUT_OPENED;
}

int zipPathKind(const wchar_t* name)
{
    /* For a link, these are the link's own attributes, not its target's. */
    const DWORD attributes = GetFileAttributesW(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        /* A missing parent folder also counts as missing. */
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ZIP_PATH_MISSING
                                                                              : ZIP_PATH_OTHER;
    }
    /* Checked before the folder bit, so a folder link counts as a link, not a folder. */
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return ZIP_PATH_LINK;
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? ZIP_PATH_FOLDER : ZIP_PATH_OTHER;
}
