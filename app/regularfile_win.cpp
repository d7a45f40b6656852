// The Windows half of the regular file below a folder: the folders on the way must be no reparse
// points, and the file is opened as itself, never followed.
#include "regularfile.h"

#include <QDir>
#include <QRegularExpression>
#include <QStringList>

#include <windows.h>

namespace {

HANDLE toHandle(qintptr handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

const wchar_t* nativePath(const QString& path)
{
    return reinterpret_cast<const wchar_t*>(path.utf16());
}

bool isPlainFolder(const QString& path)
{
    const DWORD attributes = GetFileAttributesW(nativePath(path));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
        && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A disk file that is neither a folder nor a reparse point.
bool isPlainFile(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION information;
    return GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &information)
        && !(information.dwFileAttributes
             & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

} // namespace

RegularFile::RegularFile(const QString& folder, const QString& relativePath)
{
    // Windows resolves "." and ".." in the text of a path before it meets the file system.
    QString relative = relativePath;
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    relative = QDir::cleanPath(relative);
    QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.first() == QLatin1String("..")
        || relative.startsWith(QLatin1Char('/')))
        return;
    const QString name = parts.takeLast();
    QString path = QDir::toNativeSeparators(QDir::cleanPath(folder));
    for (const QString& part : parts) {
        path += QLatin1Char('\\') + part;
        if (!isPlainFolder(path))
            return;
    }
    path += QLatin1Char('\\') + name;
    const HANDLE file = CreateFileW(
        nativePath(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    if (!isPlainFile(file)) {
        CloseHandle(file);
        return;
    }
    m_handle = reinterpret_cast<qintptr>(file);
}

RegularFile::~RegularFile()
{
    if (isOpen())
        CloseHandle(toHandle(m_handle));
}

qint64 RegularFile::read(char* data, qint64 size)
{
    DWORD count = 0;
    const DWORD wanted = static_cast<DWORD>(qMin<qint64>(size, MAXDWORD));
    if (!isOpen() || !ReadFile(toHandle(m_handle), data, wanted, &count, nullptr))
        return -1;
    return count;
}
