#include "platform_p.h"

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
    return SystemTimeToFileTime(&st, &localTime) && LocalFileTimeToFileTime(&localTime, &utcTime)
        && SetFileTime(file, NULL, NULL, &utcTime);
}

int zipSetLastWriteTime(const wchar_t* name, const struct ZipLocalTime* local)
{
    HANDLE file = CreateFileW(name, GENERIC_WRITE, FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    const int ok = setLastWriteTime(file, local);
    CloseHandle(file);
    return ok ? 1 : 0;
}

int zipTimeZoneNow(struct ZipTimeZone* zone)
{
    zone->utcOffset = 0;
    return 1;
}

int zipSetLastWriteTimeOf(int fd, const struct ZipLocalTime* local, const struct ZipTimeZone* zone)
{
    (void)zone;
    HANDLE file = (HANDLE)_get_osfhandle(fd);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    return setLastWriteTime(file, local) ? 1 : 0;
}

/* A handle on a plain file on disk: no reparse point, no folder, no device. */
static int isPlainDiskFile(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info))
        return 0;
    return (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

/* What stands at a name that exists already: a file or a reparse point to a file, which the
   caller replaces whole (MoveFileExW replaces the link, not what it names); a device, refused
   untouched; a folder or a link to one, which is no file to write. */
static int outputInTheWay(const wchar_t* name)
{
    /* Attributes only: a file that another program holds (a running one) opens for that too. */
    HANDLE file = CreateFileW(
        name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return ZIP_OUTPUT_FAILED;
    BY_HANDLE_FILE_INFORMATION info;
    const int onDisk =
        GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    if (!onDisk)
        return ZIP_OUTPUT_REFUSED;
    return info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? ZIP_OUTPUT_FAILED : ZIP_OUTPUT_EXISTS;
}

int zipOpenOutputFile(const wchar_t* name, int* fd)
{
    /* CREATE_NEW: only a new file is written into. FILE_FLAG_OPEN_REPARSE_POINT never
       follows a link. */
    HANDLE file = CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? outputInTheWay(name)
                                                                           : ZIP_OUTPUT_FAILED;
    }
    /* A device name (NUL, COM1) opens the device whatever the disposition. */
    if (!isPlainDiskFile(file)) {
        CloseHandle(file);
        return ZIP_OUTPUT_REFUSED;
    }
    const int descriptor = _open_osfhandle((intptr_t)file, _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(file);
        DeleteFileW(name);
        return ZIP_OUTPUT_FAILED;
    }
    *fd = descriptor;
    return ZIP_OUTPUT_OPENED;
}

int zipReplaceFile(const wchar_t* from, const wchar_t* to)
{
    /* MoveFileExW refuses to replace a read-only file: the mark goes first and comes back
       when the move fails. A link's attributes are left alone: they may be its target's. */
    const DWORD attributes = GetFileAttributesW(to);
    const int readOnly = attributes != INVALID_FILE_ATTRIBUTES
        && (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_REPARSE_POINT))
            == FILE_ATTRIBUTE_READONLY;
    const DWORD writable = attributes & ~FILE_ATTRIBUTE_READONLY;
    if (readOnly && !SetFileAttributesW(to, writable ? writable : FILE_ATTRIBUTE_NORMAL))
        return 0;
    if (MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING))
        return 1;
    if (readOnly)
        SetFileAttributesW(to, attributes);
    return 0;
}

int zipPathKind(const wchar_t* name)
{
    const DWORD attributes = GetFileAttributesW(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ZIP_PATH_MISSING
                                                                              : ZIP_PATH_OTHER;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return ZIP_PATH_LINK;
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? ZIP_PATH_FOLDER : ZIP_PATH_OTHER;
}
