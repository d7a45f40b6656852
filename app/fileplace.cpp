/*
 * Wraps the platform calls that Download and the leftovers cleanup rely on: classify a path
 * without following links, create a file only when its name is free, flush and close its
 * descriptor, and move a finished file over its target. Windows goes through Win32 handles turned
 * into C runtime descriptors; other systems use POSIX calls. Download::commit calls syncToDisk on
 * the descriptor, closes the file, then calls putInPlace.
 */
#include "fileplace.h"

#include <QDir>
#include <QFile>

#include <string>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN

namespace {

std::wstring nativePath(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// The attributes SetFileAttributesW takes; it refuses to set nothing at all.
DWORD settableAttributes(DWORD attributes)
{
    const DWORD settable = attributes
        & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED
           | FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM
           | FILE_ATTRIBUTE_TEMPORARY);
    // When only bits outside this set remain, such as the directory bit, settable is 0 and
    // FILE_ATTRIBUTE_NORMAL is given instead.
    return settable ? settable : FILE_ATTRIBUTE_NORMAL;
}

} // namespace

PathKind pathKindOf(const QString& path)
{
    const DWORD attributes = GetFileAttributesW(nativePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        // Only an absent name, or an absent folder on its path, counts as Missing. Denied access
        // and other errors give Other.
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PathKind::Missing
                                                                              : PathKind::Other;
    }
    // This check comes before the folder check, so a junction, which carries both bits, reports
    // Link.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return PathKind::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return PathKind::Folder;
    return attributes & FILE_ATTRIBUTE_DEVICE ? PathKind::Other : PathKind::RegularFile;
}

NewFile createNewFile(const QString& path, int* descriptor)
{
    const HANDLE file = CreateFileW(nativePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_EXISTS ? NewFile::Exists : NewFile::Failed;
    *descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (*descriptor < 0) {
        CloseHandle(file);
        DeleteFileW(nativePath(path).c_str());
        return NewFile::Failed;
    }
    return NewFile::Created;
}

void closeDescriptor(int descriptor)
{
    _close(descriptor);
}

bool syncToDisk(int descriptor)
{
    return _commit(descriptor) == 0;
}

// MoveFileExW refuses to replace a read-only file, which a backup or sync tool may have marked so.
bool putInPlace(const QString& from, const QString& to)
{
    const std::wstring target = nativePath(to);
    const DWORD attributes = GetFileAttributesW(target.c_str());
    const bool marked = attributes != INVALID_FILE_ATTRIBUTES
        && (attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    // Only a read-only file, never a folder, is unmarked. If clearing fails, the move is still
    // tried.
    const bool unmarked = marked
        && SetFileAttributesW(target.c_str(),
                              settableAttributes(attributes & ~FILE_ATTRIBUTE_READONLY));
    if (MoveFileExW(nativePath(from).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    // The original attributes go back only when this call cleared them.
    if (unmarked)
        SetFileAttributesW(target.c_str(), settableAttributes(attributes));
    return false;
}

#else

PathKind pathKindOf(const QString& path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? PathKind::Missing : PathKind::Other;
    if (S_ISLNK(info.st_mode))
        return PathKind::Link;
    if (S_ISDIR(info.st_mode))
        return PathKind::Folder;
    return S_ISREG(info.st_mode) ? PathKind::RegularFile : PathKind::Other;
}

NewFile createNewFile(const QString& path, int* descriptor)
{
    // O_EXCL refuses whatever stands under the name, a link included, without following it.
    do {
        *descriptor = ::open(QFile::encodeName(path).constData(),
                             O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (*descriptor < 0 && errno == EINTR);
    if (*descriptor >= 0)
        return NewFile::Created;
    // Any error but EEXIST, a missing folder or a full disk alike, stops openTemporary's tries.
    return errno == EEXIST ? NewFile::Exists : NewFile::Failed;
}

void closeDescriptor(int descriptor)
{
    ::close(descriptor);
}

bool syncToDisk(int descriptor)
{
    return ::fsync(descriptor) == 0;
}

bool putInPlace(const QString& from, const QString& to)
{
    // rename replaces an existing target in one step.
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

#endif
