#include "filetime_p.h"

#include <windows.h>

int zipSetLastWriteTime(const wchar_t* name, const struct ZipLocalTime* local)
{
    HANDLE file = CreateFileW(name, GENERIC_WRITE, FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 0;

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
    BOOL ok = SystemTimeToFileTime(&st, &localTime)
        && LocalFileTimeToFileTime(&localTime, &utcTime)
        && SetFileTime(file, NULL, NULL, &utcTime);
    CloseHandle(file);
    return ok ? 1 : 0;
}
