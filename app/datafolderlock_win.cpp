// The Windows half of the data folder's lock: LockFileEx, which the system drops when the
// handle closes, so with the process however it ends.
#include "datafolder.h"

#include <QDir>

#include <windows.h>

DataFolderLock::Outcome DataFolderLock::lockFile(const QString& path, qintptr* handle)
{
    // Shared for everything, so that whoever else opens or even removes the file meets no
    // sharing error; the lock alone tells copies apart. The handle is not inherited by the
    // launcher, so the lock ends with this process. A reparse point is opened itself, never
    // followed.
    const QString native = QDir::toNativeSeparators(path);
    const HANDLE file =
        CreateFileW(reinterpret_cast<const wchar_t*>(native.utf16()), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Outcome::Unavailable;
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(file, &information)
        || (information.dwFileAttributes
            & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        CloseHandle(file);
        return Outcome::Unavailable;
    }
    OVERLAPPED start = {};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &start)) {
        const bool heldElsewhere = GetLastError() == ERROR_LOCK_VIOLATION;
        CloseHandle(file);
        return heldElsewhere ? Outcome::HeldElsewhere : Outcome::Unavailable;
    }
    *handle = reinterpret_cast<qintptr>(file);
    return Outcome::Held;
}

void DataFolderLock::releaseFile(qintptr handle)
{
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}
