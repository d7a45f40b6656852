/*
 * Implements the fault-injecting buffers: one fails seeks and reads at an exact position, the
 * other fails writes and seeks once a running byte count reaches a limit.
 */
#include "faultydevices.h"

bool FailsAtPositionBuffer::seek(qint64 pos)
{
    if (failSeekAt >= 0 && pos == failSeekAt)
        return false;
    return QBuffer::seek(pos);
}

qint64 FailsAtPositionBuffer::readData(char* data, qint64 maxSize)
{
    if (failReadAt >= 0 && pos() == failReadAt)
        return -1;
    const qint64 got = QBuffer::readData(data, maxSize);
    // A failed read counts as zero bytes, so readEnd never moves backwards.
    readEnd = qMax(readEnd, pos() + qMax<qint64>(got, 0));
    return got;
}

bool FailsAfterCountBuffer::seek(qint64 pos)
{
    if (seekLimit >= 0 && totalWritten >= seekLimit)
        return false;
    return QBuffer::seek(pos);
}

qint64 FailsAfterCountBuffer::writeData(const char* data, qint64 len)
{
    qint64 accepted = len;
    if (writeLimit >= 0)
        accepted = qMin(len, writeLimit - totalWritten);
    if (accepted <= 0)
        return -1;
    const qint64 n = QBuffer::writeData(data, accepted);
    if (n > 0)
        totalWritten += n;
    if (onWrite)
        onWrite(totalWritten);
    return n;
}
