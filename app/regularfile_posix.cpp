// The POSIX half of the regular file below a folder: each part opened from the folder before it,
// never following a link.
#include "regularfile.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

#ifdef O_PATH
constexpr int folderAccess = O_PATH;
#else
constexpr int folderAccess = O_RDONLY;
#endif

// The folder at the end of parts below dir, or -1; closes dir either way.
int openFolders(int dir, const QStringList& parts)
{
    for (const QString& part : parts) {
        if (dir < 0)
            break;
        const int next = ::openat(dir, QFile::encodeName(part).constData(),
                                  folderAccess | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(dir);
        dir = next;
    }
    return dir;
}

} // namespace

RegularFile::RegularFile(const QString& folder, const QString& relativePath)
{
    QStringList parts = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    parts.removeAll(QStringLiteral("."));
    if (parts.isEmpty())
        return;
    const QString name = parts.takeLast();
    const int dir = openFolders(
        ::open(QFile::encodeName(folder).constData(), folderAccess | O_DIRECTORY | O_CLOEXEC),
        parts);
    if (dir < 0)
        return;
    // Not blocking, so that a FIFO in the file's place cannot hold the caller up.
    const int fd = ::openat(dir, QFile::encodeName(name).constData(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    ::close(dir);
    if (fd < 0)
        return;
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return;
    }
    m_handle = fd;
}

RegularFile::~RegularFile()
{
    if (isOpen())
        ::close(static_cast<int>(m_handle));
}

qint64 RegularFile::read(char* data, qint64 size)
{
    if (!isOpen())
        return -1;
    ssize_t count;
    do {
        count = ::read(static_cast<int>(m_handle), data, static_cast<size_t>(size));
    } while (count < 0 && errno == EINTR);
    return count;
}

bool RegularFile::addOwnerExecute()
{
    struct stat status;
    const int fd = static_cast<int>(m_handle);
    return isOpen() && ::fstat(fd, &status) == 0
        && ::fchmod(fd, (status.st_mode & 07777) | S_IXUSR) == 0;
}
