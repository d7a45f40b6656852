#ifndef KORVANE_TESTS_FAULTYDEVICES_H
#define KORVANE_TESTS_FAULTYDEVICES_H

#include <QBuffer>

#include <functional>

// A buffer whose seeks or reads at one given position fail, and which notes how far
// it was read. Open it Unbuffered to see each read as the reader asks for it.
class FailsAtPositionBuffer : public QBuffer
{
public:
    qint64 failSeekAt = -1; // seeks to exactly this position fail
    qint64 failReadAt = -1; // reads starting at exactly this position fail
    qint64 readEnd = 0;     // one past the highest byte read

    bool seek(qint64 pos) override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
};

// A memory device that fails writes or seeks once a number of bytes has been written,
// and can run a hook while the writer is busy.
class FailsAfterCountBuffer : public QBuffer
{
public:
    qint64 writeLimit = -1; // writes fail beyond this many bytes in total
    qint64 seekLimit = -1;  // seeks fail once this many bytes were written
    qint64 totalWritten = 0;
    std::function<void(qint64 totalWritten)> onWrite;

    bool seek(qint64 pos) override;

protected:
    qint64 writeData(const char* data, qint64 len) override;
};

#endif
