/* Checks the Win32 file-time layer on its own: built with mingw-w64, run under wine. */
#include "filetime_p.h"

#include <stdio.h>
#include <windows.h>

/* Counts failed checks; main turns any nonzero count into exit status 1 and prints "failed". */
static int failures = 0;

static void check(int condition, const char* what)
{
    if (!condition) {
        printf("FAIL: %s\n", what);
        ++failures;
    }
}

/* Creates or truncates the file so that it holds the single byte "x" before any time is set on it. */
static void createFile(const wchar_t* name)
{
    HANDLE h = CreateFileW(name, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    DWORD written = 0;
    WriteFile(h, "x", 1, &written, NULL);
    CloseHandle(h);
}

/* Returns nonzero only when the file opened and GetFileTime succeeded; creation time is not asked
   for, and the share mode lets other readers keep the file open. */
static int readLastWrite(const wchar_t* name, FILETIME* lastWrite, FILETIME* lastAccess)
{
    HANDLE h = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    const BOOL ok = GetFileTime(h, NULL, lastAccess, lastWrite);
    CloseHandle(h);
    return ok;
}

int main(void)
{
    const wchar_t* name = L"korvane-filetime-test.txt";
    const wchar_t* missing = L"korvane-filetime-missing.txt";
    /* Removed first so that a leftover from an earlier run cannot decide the missing-file checks. */
    DeleteFileW(missing);
    createFile(name);

    /* 2012-12-24 15:29:10.250 read as local time, stored as UTC. */
    const struct ZipLocalTime local = {2012, 12, 24, 15, 29, 10, 250};
    check(zipSetLastWriteTime(name, &local) == 1, "existing file accepts the time");

    FILETIME written, accessed, localWritten;
    SYSTEMTIME st;
    check(readLastWrite(name, &written, &accessed), "file times readable");
    /* The stored UTC value is turned back into local time, so in the same zone 15:29:10.250 must
       come back field for field. */
    FileTimeToLocalFileTime(&written, &localWritten);
    FileTimeToSystemTime(&localWritten, &st);
    check(st.wYear == 2012 && st.wMonth == 12 && st.wDay == 24, "date kept");
    check(st.wHour == 15 && st.wMinute == 29 && st.wSecond == 10, "time kept");
    check(st.wMilliseconds == 250, "milliseconds kept");

    check(zipSetLastWriteTime(missing, &local) == 0, "missing file refused");
    check(GetFileAttributesW(missing) == INVALID_FILE_ATTRIBUTES, "missing file not created");

    /* February 30 forms no date, so the call must refuse it without touching the file. */
    const struct ZipLocalTime invalid = {2013, 2, 30, 12, 0, 0, 0};
    FILETIME before;
    /* The time read before the refused call lets the comparison below show that it is exactly
       unchanged. */
    readLastWrite(name, &before, &accessed);
    check(zipSetLastWriteTime(name, &invalid) == 0, "invalid date refused");
    readLastWrite(name, &written, &accessed);
    check(CompareFileTime(&before, &written) == 0, "invalid date leaves the time");

    DeleteFileW(name);
    printf("%s\n", failures ? "failed" : "ok");
    return failures ? 1 : 0;
}
