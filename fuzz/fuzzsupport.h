#ifndef KORVANE_FUZZSUPPORT_H
#define KORVANE_FUZZSUPPORT_H

// Pieces shared by the fuzz targets.

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

// Silences debug output (the reader logs per entry) and turns Qt's "index out of range"
// warnings into crashes: Qt 5 only warns where a bounds fault in our code hides.
void installFuzzMessageHandler();

// The folder this process keeps its inputs' files in, made on first use and removed when the
// process ends normally (a crash leaves it). run-fuzz.sh names its run's own folder in
// KORVANE_FUZZ_TMPDIR, to be made in there and removed with the run; without it the folder is
// memory-backed where the system offers that. Aborts when it cannot be made.
QTemporaryDir& fuzzTemporaryFolder();

// A write-only sink that keeps nothing but the number of bytes it was given.
class CountingDevice : public QIODevice
{
public:
    CountingDevice();
    qint64 count() const { return m_count; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    qint64 m_count = 0;
};

// Reads the fuzzer's bytes front to back; past the end every value is zero or empty.
class FuzzInput
{
public:
    FuzzInput(const uint8_t* data, size_t size);

    quint8 byte();
    quint16 word();
    QByteArray bytes(int count); // at most `count`, fewer near the end
    QByteArray rest();           // everything not yet taken, without a copy
    bool atEnd() const { return m_pos >= m_size; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

#endif
