// The POSIX half of the data folder's lock: flock, which the kernel drops with the last
// descriptor of the open file, so with the process however it ends.
#include "datafolder.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

DataFolderLock::Outcome DataFolderLock::lockFile(const QString& path, qintptr* handle)
{
    // Close-on-exec, so that the launcher started later does not keep the lock after this
    // process is gone. Read-only and never truncated: the file's content means nothing. Not
    // blocking, so that a FIFO under the name cannot hold the program up.
    const int fd =
        ::open(QFile::encodeName(path).constData(),
               O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0)
        return Outcome::Unavailable;
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return Outcome::Unavailable;
    }
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const bool heldElsewhere = errno == EWOULDBLOCK;
        ::close(fd);
        return heldElsewhere ? Outcome::HeldElsewhere : Outcome::Unavailable;
    }
    *handle = fd;
    return Outcome::Held;
}

void DataFolderLock::releaseFile(qintptr handle)
{
    ::close(static_cast<int>(handle));
}
