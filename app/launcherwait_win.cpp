// The Win32 wait for a detached launcher, apart from Qt so that it can be checked on its own.
#include "launcherwait.h"

#include <windows.h>

bool waitForProcessEnd(long long pid, int msecs)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process) {
        // Windows answers an id without a process so; denied access and the like say nothing
        // about its end, and a second start would run the launcher twice.
        return GetLastError() == ERROR_INVALID_PARAMETER;
    }
    const bool ended = WaitForSingleObject(process, static_cast<DWORD>(msecs)) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}
