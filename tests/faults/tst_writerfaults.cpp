// The writer under a device or a disk that gives out at every possible byte of one small
// archive: each attempt ends in a result code, a success is a readable archive, and a file
// of the writer's own whose central directory could not be written is gone.

#include "faultydevices.h"
#include "filesizelimit.h"
#include "unzip.h"
#include "zip.h"
#include "ziptestsupport.h"

#include <QtTest>

#include <functional>

Q_DECLARE_METATYPE(Zip::CompressionLevel)
Q_DECLARE_METATYPE(Zip::ErrorCode)

namespace {

struct Attempt
{
    Zip::ErrorCode added = Zip::Ok;
    Zip::ErrorCode closed = Zip::Ok;
};

bool isWriteOrSeekFailure(Zip::ErrorCode code)
{
    return code == Zip::WriteFailed || code == Zip::SeekFailed;
}

} // namespace

class TestWriterFaults : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void deviceFailingAtEveryByte_data();
    void deviceFailingAtEveryByte();
    void ownFileOnFullDiskAtEveryByte_data();
    void ownFileOnFullDiskAtEveryByte();
    void callersUnopenedFileOnFullDisk_data();
    void callersUnopenedFileOnFullDisk();

private:
    Attempt writeArchive(QIODevice* device, const QString& name, const QString& password,
                         Zip::CompressionLevel level) const;
    void requireReadableSubset(const QByteArray& archive, const QString& password) const;

    std::unique_ptr<QTemporaryDir> m_tmp;
    // One writer and one reader for all attempts of a test: each attempt starts a new archive,
    // so a failed one must leave them fit for the next.
    std::unique_ptr<Zip> m_zip;
    std::unique_ptr<UnZip> m_unzip;
    QString m_tree;
    Contents m_sources; // entry name to content, as addDirectory names them
};

void TestWriterFaults::init()
{
    m_tmp.reset(new QTemporaryDir);
    QVERIFY(m_tmp->isValid());
    m_zip.reset(new Zip);
    m_unzip.reset(new UnZip);
    m_tree = m_tmp->filePath("tree");
    QByteArray text;
    for (int i = 0; i < 300; ++i)
        text += QByteArray::number(i * i) + ' ';
    m_sources = {{"tree/a.txt", "a small file"},
                 {"tree/sub/b.txt", text},
                 {"tree/sub/c.bin", QByteArray(70, 'c')}};
    for (auto it = m_sources.cbegin(); it != m_sources.cend(); ++it)
        QVERIFY(writeFile(m_tmp->filePath(it.key()), it.value()));
}

Attempt TestWriterFaults::writeArchive(QIODevice* device, const QString& name,
                                       const QString& password, Zip::CompressionLevel level) const
{
    Attempt attempt;
    Zip& zip = *m_zip;
    zip.setPassword(password);
    const Zip::ErrorCode created = device ? zip.createArchive(device) : zip.createArchive(name);
    if (created != Zip::Ok) {
        attempt.added = created;
        return attempt;
    }
    zip.setArchiveComment(QStringLiteral("comment"));
    attempt.added = zip.addDirectory(m_tree, QString(), Zip::KeepRelativePaths, level, nullptr);
    attempt.closed = zip.closeArchive();
    return attempt;
}

// Whatever an archive that closed without error lists must read back unchanged.
void TestWriterFaults::requireReadableSubset(const QByteArray& archive,
                                             const QString& password) const
{
    QByteArray bytes = archive;
    QBuffer buffer(&bytes);
    UnZip& unzip = *m_unzip;
    unzip.setPassword(password);
    QCOMPARE(unzip.openArchive(&buffer), UnZip::Ok);
    QCOMPARE(unzip.verifyArchive(), UnZip::Ok);
    for (const QString& name : unzip.fileList()) {
        if (name.endsWith('/'))
            continue;
        QVERIFY2(m_sources.contains(name), qPrintable(name));
        QByteArray data;
        QBuffer out(&data);
        out.open(QIODevice::WriteOnly);
        QCOMPARE(unzip.extractFile(name, &out), UnZip::Ok);
        QCOMPARE(data, m_sources.value(name));
    }
}

void TestWriterFaults::deviceFailingAtEveryByte_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<Zip::CompressionLevel>("level");
    QTest::newRow("stored") << QString() << Zip::Store;
    QTest::newRow("deflated") << QString() << Zip::Deflate9;
    QTest::newRow("deflated, encrypted") << "pw" << Zip::Deflate9;
}

void TestWriterFaults::deviceFailingAtEveryByte()
{
    QFETCH(QString, password);
    QFETCH(Zip::CompressionLevel, level);

    FailsAfterCountBuffer whole;
    const Attempt full = writeArchive(&whole, QString(), password, level);
    QCOMPARE(full.added, Zip::Ok);
    QCOMPARE(full.closed, Zip::Ok);
    const qint64 size = whole.data().size();
    requireReadableSubset(whole.data(), password);

    for (qint64 n = 0; n < size; ++n) {
        // Writes fail from byte n on: the archive can never be finished.
        FailsAfterCountBuffer writeFails;
        writeFails.writeLimit = n;
        const Attempt w = writeArchive(&writeFails, QString(), password, level);
        QVERIFY2(w.added == Zip::Ok || isWriteOrSeekFailure(w.added),
                 qPrintable(QString::number(n)));
        QVERIFY2(w.closed == Zip::WriteFailed, qPrintable(QString::number(n)));

        // Seeks fail once n bytes are out: entries fail, and a close that succeeds anyway
        // leaves an archive whose directory names only complete entries.
        FailsAfterCountBuffer seekFails;
        seekFails.seekLimit = n;
        const Attempt s = writeArchive(&seekFails, QString(), password, level);
        QVERIFY2(s.added == Zip::Ok || isWriteOrSeekFailure(s.added),
                 qPrintable(QString::number(n)));
        QVERIFY2(s.closed == Zip::Ok || s.closed == Zip::WriteFailed,
                 qPrintable(QString::number(n)));
        if (s.closed == Zip::Ok) {
            requireReadableSubset(seekFails.data(), password);
            if (QTest::currentTestFailed())
                qWarning() << "seeks failing from byte" << n;
        }
        if (QTest::currentTestFailed())
            return;
    }
}

void TestWriterFaults::ownFileOnFullDiskAtEveryByte_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<Zip::CompressionLevel>("level");
    QTest::addColumn<bool>("replacing"); // an older archive lies under the name
    QTest::newRow("stored") << QString() << Zip::Store << false;
    QTest::newRow("deflated") << QString() << Zip::Deflate9 << false;
    QTest::newRow("deflated, encrypted") << "pw" << Zip::Deflate9 << false;
    QTest::newRow("stored, replacing") << QString() << Zip::Store << true;
    QTest::newRow("deflated, encrypted, replacing") << "pw" << Zip::Deflate9 << true;
}

// Whatever byte the disk fills up at, the name holds what it held before: the older archive
// or nothing, and nothing half-written lies beside it.
void TestWriterFaults::ownFileOnFullDiskAtEveryByte()
{
    QFETCH(QString, password);
    QFETCH(Zip::CompressionLevel, level);
    QFETCH(bool, replacing);

    const QString path = m_tmp->filePath("out.zip");
    const Attempt full = writeArchive(nullptr, path, password, level);
    QCOMPARE(full.closed, Zip::Ok);
    const qint64 size = QFileInfo(path).size();
    QVERIFY(size > 0);
    const QByteArray older = replacing ? readFile(path) : QByteArray();
    if (!replacing)
        QVERIFY(QFile::remove(path));
    const QDir folder(m_tmp->path());
    const QStringList namesBefore =
        folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    for (qint64 n = 0; n < size; ++n) {
        Attempt attempt;
        {
            FileSizeLimit limit{rlim_t(n)};
            QVERIFY(limit.isActive());
            attempt = writeArchive(nullptr, path, password, level);
        }
        const QString at = QStringLiteral("limit %1: added %2, closed %3")
                               .arg(n)
                               .arg(attempt.added)
                               .arg(attempt.closed);
        QVERIFY2(attempt.added == Zip::Ok || isWriteOrSeekFailure(attempt.added), qPrintable(at));
        QVERIFY2(attempt.closed == Zip::WriteFailed, qPrintable(at));
        QVERIFY2(QFile::exists(path) == replacing, qPrintable(at));
        QVERIFY2(readFile(path) == older, qPrintable(at));
        QVERIFY2(folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                     == namesBefore,
                 qPrintable(at));
    }
}

void TestWriterFaults::callersUnopenedFileOnFullDisk_data()
{
    QTest::addColumn<QString>("where"); // the first byte that does not fit
    QTest::addColumn<Zip::ErrorCode>("added");
    QTest::addColumn<Zip::ErrorCode>("closed");
    QTest::newRow("first local header") << "first header" << Zip::WriteFailed << Zip::WriteFailed;
    QTest::newRow("last entry's data") << "last data" << Zip::WriteFailed << Zip::WriteFailed;
    QTest::newRow("central directory") << "directory" << Zip::Ok << Zip::WriteFailed;
    QTest::newRow("end record") << "end record" << Zip::Ok << Zip::WriteFailed;
    QTest::newRow("room for all of it") << "nowhere" << Zip::Ok << Zip::Ok;
}

// A caller's file that the writer opens itself: every write that does not reach the disk shows
// in the result of the call that made it, and a closed archive is one that opens.
void TestWriterFaults::callersUnopenedFileOnFullDisk()
{
    QFETCH(QString, where);
    QFETCH(Zip::ErrorCode, added);
    QFETCH(Zip::ErrorCode, closed);

    const QString path = m_tmp->filePath("out.zip");
    Attempt attempt;
    {
        QFile whole(path);
        attempt = writeArchive(&whole, QString(), QString(), Zip::Store);
    }
    QCOMPARE(attempt.closed, Zip::Ok);
    const QByteArray complete = readFile(path);
    const ParsedArchive parsed = parseArchive(complete);
    QVERIFY(parsed.valid);
    const QMap<QString, qint64> limits{{"first header", 20},
                                       {"last data", qint64(parsed.directoryOffset) - 5},
                                       {"directory", qint64(parsed.directoryOffset) + 10},
                                       {"end record", complete.size() - 5},
                                       {"nowhere", complete.size()}};
    QVERIFY(QFile::remove(path));

    {
        QFile device(path);
        FileSizeLimit limit{rlim_t(limits.value(where))};
        QVERIFY(limit.isActive());
        attempt = writeArchive(&device, QString(), QString(), Zip::Store);
    }
    QCOMPARE(attempt.added, added);
    QCOMPARE(attempt.closed, closed);
    if (closed == Zip::Ok) {
        QCOMPARE(readFile(path), complete);
        requireReadableSubset(complete, QString());
    }
}

QTEST_GUILESS_MAIN(TestWriterFaults)
#include "tst_writerfaults.moc"
