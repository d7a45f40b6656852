#include "filedigest.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace {

// Measured faster than QCryptographicHash::addData(QIODevice*), which reads 16 KiB at a time.
const int hashBlockSize = 256 * 1024;

bool addFileContent(QCryptographicHash& hash, QFile& file)
{
    QByteArray block(hashBlockSize, Qt::Uninitialized);
    for (;;) {
        const qint64 count = file.read(block.data(), block.size());
        if (count < 0)
            return false;
        if (count == 0)
            return true;
        hash.addData(block.constData(), static_cast<int>(count));
    }
}

} // namespace

bool fileMatchesSha1(const QString& fileName, const QString& expectedHash)
{
    // Opening a FIFO for reading blocks until a writer comes; only regular files are hashed.
    if (!QFileInfo(fileName).isFile())
        return false;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!addFileContent(hash, file))
        return false;
    // Exact comparison: the published digests are lowercase hexadecimal.
    return QString::fromLatin1(hash.result().toHex()) == expectedHash;
}
