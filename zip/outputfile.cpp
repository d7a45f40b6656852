/*
 * Ties the reader's output to the platform layer: each function turns a Qt path into the native
 * form (UTF-16 on Windows, the local 8-bit encoding elsewhere) and passes the platform codes back
 * unchanged. OutputFile is a write-only, unbuffered device on a descriptor that it owns and
 * closes. openReplacementFile tries random hidden names beside the target until one is created.
 */
#include "outputfile_p.h"

#include "zipentry_p.h"

#include <QFile>
#include <QRandomGenerator>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <cerrno>
#include <unistd.h>
#endif

#include <algorithm>

namespace {

int closeDescriptor(int fd)
{
#ifdef Q_OS_WIN
    return _close(fd);
#else
    return ::close(fd);
#endif
}

#ifndef Q_OS_WIN
// The execute bits of an entry made on a Unix host (upper byte of "version made by" 3):
// those of the mode in the upper half of its external attributes. -1 for other entries,
// which keep the mode that a new file gets.
int executeBitsOf(const ZipEntryP& entry)
{
    constexpr int unixHost = 3;
    // For example, versionMadeBy 0x031E gives host 3, and attributes 0x81ED0000 give mode 0100755,
    // whose execute bits are 0111.
    if ((entry.versionMadeBy >> 8) != unixHost)
        return -1;
    return int((entry.externalAttributes >> 16) & 0111);
}
#endif

} // namespace

OutputFile::OutputFile(int fd)
    : fd(fd)
{
    // Opened unbuffered, so every write goes straight to writeData.
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

OutputFile::~OutputFile()
{
    closeFile();
}

bool OutputFile::closeFile()
{
    // Already closed: a second call, such as the one from the destructor, does nothing.
    if (fd < 0)
        return true;
    QIODevice::close();
    const int result = closeDescriptor(fd);
    fd = -1;
    return result == 0;
}

qint64 OutputFile::writeData(const char* data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        // At most 1 GiB per call, which fits _write's unsigned count; writing 3 GiB takes three
        // calls.
        const qint64 chunk = std::min<qint64>(size - done, 1 << 30);
#ifdef Q_OS_WIN
        const qint64 written = _write(fd, data + done, unsigned(chunk));
#else
        const qint64 written = ::write(fd, data + done, size_t(chunk));
        // A signal arrived before any byte was written, so the same chunk is tried again.
        if (written < 0 && errno == EINTR)
            continue;
#endif
        // A partial write reports the bytes done; a write with nothing done reports -1.
        if (written <= 0)
            return done > 0 ? done : -1;
        done += written;
    }
    return done;
}

int openOutputFile(const QString& path, const ZipEntryP& entry, int* fd)
{
#ifdef Q_OS_WIN
    Q_UNUSED(entry);
    return zipOpenOutputFile(reinterpret_cast<const wchar_t*>(path.utf16()), fd);
#else
    return zipOpenOutputFile(QFile::encodeName(path).constData(), executeBitsOf(entry), fd);
#endif
}

int openReplacementFile(const QString& path, const ZipEntryP& entry, int* fd,
                        QString* replacementPath)
{
    // The folder keeps its slash, so "out/a.txt" gives "out/"; a name without a slash gives an
    // empty folder.
    const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const quint32 tag = QRandomGenerator::global()->generate();
        *replacementPath = folder + QStringLiteral(".%1.part").arg(tag, 8, 16, QLatin1Char('0'));
        const int opened = openOutputFile(*replacementPath, entry, fd);
        // Only a name that is taken or refused tries another tag, up to 100 tries in all; any
        // other result ends the search.
        if (opened != ZIP_OUTPUT_EXISTS && opened != ZIP_OUTPUT_REFUSED)
            return opened;
    }
    return ZIP_OUTPUT_FAILED;
}

bool replaceFile(const QString& from, const QString& to)
{
#ifdef Q_OS_WIN
    return zipReplaceFile(reinterpret_cast<const wchar_t*>(from.utf16()),
                          reinterpret_cast<const wchar_t*>(to.utf16()))
        != 0;
#else
    return zipReplaceFile(QFile::encodeName(from).constData(), QFile::encodeName(to).constData())
        != 0;
#endif
}

int pathKind(const QString& path)
{
#ifdef Q_OS_WIN
    return zipPathKind(reinterpret_cast<const wchar_t*>(path.utf16()));
#else
    return zipPathKind(QFile::encodeName(path).constData());
#endif
}
