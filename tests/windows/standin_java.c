/* Stands in for java.exe in the road tests under wine: appends one line with its process id, the
 * time its process was created (milliseconds since 1970) and its arguments, and one line with its
 * process id and its whole command line as Windows passed it, to the file that
 * KORVANE_STANDIN_RECORD names (UTF-8), then ends at once or lingers.
 *   KORVANE_STANDIN_LINGER_MS  how long to run before ending (default 0); "end <pid>" is recorded
 * then KORVANE_STANDIN_GUARD=1    deny every access to this process first, so OpenProcess on it
 * fails */
#include <aclapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

static void appendRecord(const wchar_t* line)
{
    const wchar_t* path = _wgetenv(L"KORVANE_STANDIN_RECORD");
    if (!path)
        return;
    char utf8[8192];
    const int size = WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8, sizeof utf8, NULL, NULL);
    FILE* file = _wfopen(path, L"ab");
    if (!file || size <= 0)
        return;
    fwrite(utf8, 1, (size_t)size - 1, file);
    fputc('\n', file);
    fclose(file);
}

/* An empty DACL grants nobody anything, not even SYNCHRONIZE. */
static int denyAllAccess(void)
{
    ACL acl;
    if (!InitializeAcl(&acl, sizeof acl, ACL_REVISION))
        return 0;
    return SetSecurityInfo(GetCurrentProcess(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, NULL,
                           NULL, &acl, NULL)
        == ERROR_SUCCESS;
}

/* When the process was made: that is when its starter asked for it, however slowly it came up. */
static unsigned long long creationMsSinceEpoch(void)
{
    FILETIME creation, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &creation, &exited, &kernel, &user))
        return 0;
    const unsigned long long ticks =
        ((unsigned long long)creation.dwHighDateTime << 32) | creation.dwLowDateTime;
    /* 100 ns ticks since 1601 */
    return ticks / 10000ULL - 11644473600000ULL;
}

int wmain(int argc, wchar_t** argv)
{
    wchar_t line[4096];
    int used =
        swprintf(line, 4096, L"start %lu %llu", GetCurrentProcessId(), creationMsSinceEpoch());
    for (int i = 1; i < argc && used > 0 && used < 4000; ++i)
        used += swprintf(line + used, 4096 - used, L"\t%ls", argv[i]);

    const wchar_t* guard = _wgetenv(L"KORVANE_STANDIN_GUARD");
    if (guard && wcscmp(guard, L"1") == 0 && !denyAllAccess()) {
        appendRecord(L"guard failed");
        return 3;
    }
    appendRecord(line);
    wchar_t command[4096];
    swprintf(command, 4096, L"command %lu\t%ls", GetCurrentProcessId(), GetCommandLineW());
    appendRecord(command);

    const wchar_t* linger = _wgetenv(L"KORVANE_STANDIN_LINGER_MS");
    if (linger) {
        Sleep((DWORD)wcstoul(linger, NULL, 10));
        swprintf(line, 4096, L"end %lu", GetCurrentProcessId());
        appendRecord(line);
    }
    return 0;
}
