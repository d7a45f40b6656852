#include "fuzzsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

void fuzzMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    if (type == QtFatalMsg
        || message.contains(QLatin1String("out of range"), Qt::CaseInsensitive)) {
        std::fprintf(stderr, "fatal Qt message: %s\n", qPrintable(message));
        std::abort();
    }
}

QString temporaryParent()
{
    const QByteArray run = qgetenv("KORVANE_FUZZ_TMPDIR");
    if (!run.isEmpty())
        return QFile::decodeName(run);
    // Every input creates and removes files: memory is faster than a disk.
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    return shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
}

} // namespace

QTemporaryDir& fuzzTemporaryFolder()
{
    // A static, so that the exit at the end of a run removes it.
    static QTemporaryDir folder(temporaryParent() + QStringLiteral("/korvane-fuzz-XXXXXX"));
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder: %s\n", qPrintable(folder.errorString()));
        std::abort();
    }
    return folder;
}

void installFuzzMessageHandler()
{
    qInstallMessageHandler(fuzzMessageHandler);
}

CountingDevice::CountingDevice()
{
    open(QIODevice::WriteOnly);
}

qint64 CountingDevice::readData(char*, qint64)
{
    return -1;
}

qint64 CountingDevice::writeData(const char*, qint64 size)
{
    m_count += size;
    return size;
}

FuzzInput::FuzzInput(const uint8_t* data, size_t size)
    : m_data(data)
    , m_size(size)
{
}

quint8 FuzzInput::byte()
{
    return m_pos < m_size ? m_data[m_pos++] : 0;
}

quint16 FuzzInput::word()
{
    const quint16 low = byte();
    return quint16(low | (byte() << 8));
}

QByteArray FuzzInput::bytes(int count)
{
    const size_t taken = std::min(m_size - std::min(m_pos, m_size), size_t(count));
    QByteArray result(reinterpret_cast<const char*>(m_data + m_pos), int(taken));
    m_pos += taken;
    return result;
}

QByteArray FuzzInput::rest()
{
    const size_t from = std::min(m_pos, m_size);
    m_pos = m_size;
    return QByteArray::fromRawData(reinterpret_cast<const char*>(m_data + from),
                                   int(m_size - from));
}

// A small quarantine keeps freed memory warm: the reader allocates zlib's window for every
// deflated entry, and fresh pages each time would cost more than the fuzzing itself.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=16";
}

extern "C" const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}
