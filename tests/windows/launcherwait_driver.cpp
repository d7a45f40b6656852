// Checks the Win32 launcher wait on its own: built with mingw-w64, run under wine.
// "launcherwait_driver.exe linger MS" is the child whose end the cases wait for.
#include "launcherwait.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

DWORD deniedPid = 0;

// Stands in for OpenProcess: refuses one process id as Windows does for a protected process,
// which wine never does on its own.
HANDLE WINAPI openProcessDenyingOne(DWORD access, BOOL inherit, DWORD pid)
{
    if (pid == deniedPid) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    using OpenProcessFunction = HANDLE(WINAPI*)(DWORD, BOOL, DWORD);
    const auto real = reinterpret_cast<OpenProcessFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "OpenProcess")));
    return real(access, inherit, pid);
}

} // namespace

// Calls through the import slot land in the stand-in instead of kernel32.
extern "C" {
void* __imp_OpenProcess = reinterpret_cast<void*>(&openProcessDenyingOne);
}

namespace {

int failures = 0;

void check(bool condition, const char* what)
{
    std::printf("%s: %s\n", condition ? "PASS" : "FAIL", what);
    if (!condition)
        ++failures;
}

// Starts this driver as a child that runs for lingerMs; its handle stays with the caller.
PROCESS_INFORMATION startChild(int lingerMs)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    wchar_t command[MAX_PATH + 32];
    std::swprintf(command, MAX_PATH + 32, L"\"%ls\" linger %d", self, lingerMs);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child = {};
    if (!CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &child))
        std::printf("cannot start the child: %lu\n", GetLastError());
    return child;
}

void release(const PROCESS_INFORMATION& child)
{
    TerminateProcess(child.hProcess, 0);
    WaitForSingleObject(child.hProcess, 5000);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
}

void runningProcessHasNotEnded()
{
    const PROCESS_INFORMATION child = startChild(20000);
    check(!waitForProcessEnd(child.dwProcessId, 300), "a running process has not ended");
    release(child);
}

void processEndingWithinTheWaitHasEnded()
{
    const PROCESS_INFORMATION child = startChild(200);
    check(waitForProcessEnd(child.dwProcessId, 10000),
          "a process that ends within the wait has ended");
    release(child);
}

void processThatIsGoneHasEnded()
{
    const PROCESS_INFORMATION child = startChild(0);
    WaitForSingleObject(child.hProcess, 10000);
    const DWORD pid = child.dwProcessId;
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    check(waitForProcessEnd(pid, 300), "a process that is gone has ended");
}

void processThatCannotBeOpenedHasNotEnded()
{
    const PROCESS_INFORMATION child = startChild(20000);
    deniedPid = child.dwProcessId;
    check(!waitForProcessEnd(child.dwProcessId, 300),
          "a running process that cannot be opened has not ended");
    deniedPid = 0;
    release(child);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc == 3 && std::wcscmp(argv[1], L"linger") == 0) {
        Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
        return 0;
    }
    runningProcessHasNotEnded();
    processEndingWithinTheWaitHasEnded();
    processThatIsGoneHasEnded();
    processThatCannotBeOpenedHasNotEnded();
    return failures == 0 ? 0 : 1;
}
