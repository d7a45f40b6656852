/*
 * Tests how the archive writer treats the QIODevice under it. The cases are devices that fail
 * writes or seeks after a set count, devices it must refuse because it could not seek back to
 * patch headers, named pipes, and caller-owned devices that are reused or destroyed. Most slots
 * create an archive on a device, add one good entry, then arm a FailsAfterCountBuffer or switch
 * devices. They then check the returned codes, whether the Zip is still open and what the device
 * holds. The pipe slots use POSIX calls and are skipped elsewhere; one runs a watchdog thread so
 * that a blocking open fails the test instead of hanging it.
 */
#include "unzip.h"
#include "zip.h"
#include "zip_p.h"
#include "faultydevices.h"
#include "testcontent.h"
#include "writertestsupport.h"
#include "ziptestsupport.h"

#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// The writer: devices: failing, streaming, pipes, a caller's device.
class TestZipDevices : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { pinTimeZoneToUtc(); }

    // Each row makes the device fail inside one part of the failing entry, counted from the bytes
    // written after the good entry. The parts are the 30-byte local header, the 5-byte name at 30
    // to 35, the 12-byte encryption header, the data, the seek back to the header, the rewrite
    // there, or an encrypted entry's data descriptor. Only the deflate rows log a debug line
    // naming the file.
    void writeAndSeekFailures_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<Zip::CompressionLevel>("level");
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<qint64>("writeLimit"); // bytes the failing entry may write
        QTest::addColumn<qint64>("seekLimit");
        QTest::addColumn<Zip::ErrorCode>("result");
        QTest::addColumn<QString>("debugLine");
        // The failing entry is named "f.txt": header 30 + 5 bytes.
        QTest::newRow("local header") << 100 << Zip::Store << false << qint64(10) << qint64(-1)
                                      << Zip::WriteFailed << QString();
        QTest::newRow("name") << 100 << Zip::Store << false << qint64(32) << qint64(-1)
                              << Zip::WriteFailed << QString();
        QTest::newRow("encryption header") << 100 << Zip::Store << true << qint64(40) << qint64(-1)
                                           << Zip::WriteFailed << QString();
        QTest::newRow("stored data") << 100 << Zip::Store << false << qint64(60) << qint64(-1)
                                     << Zip::WriteFailed << QString();
        QTest::newRow("deflated data") << 5000 << Zip::Deflate6 << false << qint64(60) << qint64(-1)
                                       << Zip::WriteFailed << "Error while writing %1";
        QTest::newRow("deflated encrypted data")
            << 5000 << Zip::Deflate6 << true << qint64(60) << qint64(-1) << Zip::WriteFailed
            << "Error while writing %1";
        // The limit lets the header, name and 100 stored bytes through, 135 bytes in all, plus 4
        // bytes of the header rewrite after the writer seeks back.
        QTest::newRow("patch") << 100 << Zip::Store << false << qint64(35 + 100 + 4) << qint64(-1)
                               << Zip::WriteFailed << QString();
        QTest::newRow("data descriptor")
            << 100 << Zip::Store << true << qint64(35 + 12 + 100 + 8 + 5) << qint64(-1)
            << Zip::WriteFailed << QString();
        // seekLimit 0 fails the first seek after the good entry, so the result is SeekFailed
        // rather than WriteFailed.
        QTest::newRow("seek to header") << 100 << Zip::Store << false << qint64(-1) << qint64(0)
                                        << Zip::SeekFailed << QString();
    }

    void writeAndSeekFailures()
    {
        QFETCH(int, size);
        QFETCH(Zip::CompressionLevel, level);
        QFETCH(bool, encrypted);
        QFETCH(qint64, writeLimit);
        QFETCH(qint64, seekLimit);
        QFETCH(Zip::ErrorCode, result);
        QFETCH(QString, debugLine);
        QTemporaryDir tmp;
        const QString failing = tmp.filePath(QStringLiteral("f.txt"));
        QVERIFY(writeFile(failing, testContent(size, 2)));

        FailsAfterCountBuffer device;
        Zip zip;
        if (encrypted)
            zip.setPassword(QStringLiteral("pw"));
        QCOMPARE(zip.createArchive(&device), Zip::Ok);
        QVERIFY(addGoodEntry(zip, tmp));

        // Limits are made relative to totalWritten after the good entry, so row values count only
        // the failing entry's bytes; -1 means no limit.
        const qint64 before = device.totalWritten;
        device.writeLimit = writeLimit < 0 ? -1 : before + writeLimit;
        device.seekLimit = seekLimit < 0 ? -1 : before + seekLimit;
        if (!debugLine.isEmpty())
            QTest::ignoreMessage(QtDebugMsg,
                                 qPrintable(QStringLiteral("\"%1\"").arg(debugLine.arg(failing))));
        // A failed add leaves the archive open for further use.
        QCOMPARE(zip.addFile(failing, QString(), Zip::DropRoot, level), result);
        QVERIFY(zip.isOpen());

        // The failed entry stays out of the directory; what it wrote stays in the bytes.
        device.writeLimit = -1;
        device.seekLimit = -1;
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        checkBuffer(device.data(), goodEntry, encrypted ? QStringLiteral("pw") : QString());
    }

    // The limits fall inside each part that closeArchive writes for one good entry and a
    // 7-character comment: the central record, its 8-byte name, the end record and the comment.
    void closeFailuresOnCallersDevice_data()
    {
        QTest::addColumn<qint64>("writeLimit"); // bytes the close may write
        QTest::newRow("central record") << qint64(10);
        QTest::newRow("name of the central record") << qint64(kCentralRecordSize + 3);
        QTest::newRow("end record") << qint64(kCentralRecordSize + 8 + 5);
        QTest::newRow("comment") << qint64(kCentralRecordSize + 8 + kEndRecordSize + 2);
    }

    void closeFailuresOnCallersDevice()
    {
        QFETCH(qint64, writeLimit);
        QTemporaryDir tmp;
        FailsAfterCountBuffer device;
        Zip zip;
        QCOMPARE(zip.createArchive(&device), Zip::Ok);
        QVERIFY(addGoodEntry(zip, tmp));
        zip.setArchiveComment(QStringLiteral("comment"));
        device.writeLimit = device.totalWritten + writeLimit;
        QCOMPARE(zip.closeArchive(), Zip::WriteFailed);
        QVERIFY(!zip.isOpen());
        QVERIFY(device.isOpen()); // the caller's device keeps the partial archive
        // Writes stop exactly at the limit, so every byte up to it reached the device.
        QCOMPARE(device.totalWritten, device.writeLimit);
    }

    // The null row leaves no file under the name; the other row puts an old archive there that the
    // failed close must not replace.
    void closeFailureLeavesTheNameAsItWas_data()
    {
        QTest::addColumn<QByteArray>("before"); // null: nothing under the name
        QTest::newRow("new archive") << QByteArray();
        QTest::newRow("replacing an archive") << QByteArray("old archive");
    }

    void closeFailureLeavesTheNameAsItWas()
    {
        QFETCH(QByteArray, before);
        QTemporaryDir tmp;
        const QString path = tmp.filePath(QStringLiteral("out.zip"));
        if (!before.isNull())
            QVERIFY(writeFile(path, before));
        // Lists every name in the folder, hidden ones included, so any temporary file left beside
        // the archive would show.
        const auto folderNames = [&tmp] {
            return QDir(tmp.path())
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        };
        const QStringList namesBefore = folderNames();
        Zip zip;
        QCOMPARE(zip.createArchive(path), Zip::Ok);
        QVERIFY(addGoodEntry(zip, tmp));
        // addGoodEntry wrote good.txt into the same folder after namesBefore was taken; removing
        // it keeps the listings comparable.
        QVERIFY(QFile::remove(tmp.filePath(QStringLiteral("good.txt"))));
        // 70000 characters exceed the 16-bit comment length, at most 65535, so the close fails.
        zip.setArchiveComment(QString(70000, QLatin1Char('c')));
        QTest::ignoreMessage(QtDebugMsg, "Archive comment too long for the zip format");
        QCOMPARE(zip.closeArchive(), Zip::WriteFailed);
        QVERIFY(!zip.isOpen());
        QCOMPARE(QFile::exists(path), !before.isNull());
        // The name holds exactly what it held before: nothing, or the old archive.
        QCOMPARE(readFile(path), before);
        // Nothing half-written is left beside it either.
        QCOMPARE(folderNames(), namesBefore);

        // Creating the next archive finishes the open one first; its failed close leaves the name
        // as it was, and the new archive is still created, keeping the comment.
        QCOMPARE(zip.createArchive(path), Zip::Ok);
        zip.setArchiveComment(QString(70000, QLatin1Char('c')));
        QBuffer next;
        QTest::ignoreMessage(QtDebugMsg, "Archive comment too long for the zip format");
        // Creating on a device first finishes the archive on path. That close fails as before, yet
        // createArchive returns Ok, and the 70000-character comment stays set for the new archive.
        QCOMPARE(zip.createArchive(&next), Zip::Ok);
        QCOMPARE(readFile(path), before);
        QCOMPARE(folderNames(), namesBefore);
        QCOMPARE(zip.archiveComment().size(), 70000);
        zip.setArchiveComment(QStringLiteral("short"));
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        // With the shorter comment set, the buffer's end record carries it.
        QCOMPARE(parseArchive(next.data()).comment, QByteArray("short"));
    }

    // addPipeRows supplies the throughLink column, so each pipe test runs on the pipe itself and
    // through a symbolic link to it.
    void nameOfAStreamIsRefused_data() { addPipeRows(); }

    // A pipe under the archive's name is neither written into nor replaced: refused, and left as it
    // was.
    void nameOfAStreamIsRefused()
    {
#ifdef Q_OS_UNIX
        QFETCH(bool, throughLink);
        PipeFixture fixture;
        QVERIFY(fixture.make(throughLink));
        const QString& pipe = fixture.pipe;
        const QString& name = fixture.name;
        // An open reading end, so that opening the pipe for writing does not wait.
        const int reader = ::open(QFile::encodeName(pipe).constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);

        Zip::ErrorCode created = Zip::Ok;
        bool openAfterwards = true;
        {
            Zip zip;
            created = zip.createArchive(name);
            openAfterwards = zip.isOpen();
        }
        char byte;
        // After the Zip is gone, a non-blocking read returns 0 if nothing was ever written into
        // the pipe, and 1 if the archive had left bytes there.
        const ssize_t received = ::read(reader, &byte, 1);
        ::close(reader);
        QCOMPARE(created, Zip::OpenFailed);
        QVERIFY(!openAfterwards);
        QCOMPARE(received, ssize_t(0)); // nothing was written into the pipe
        // The link, if any, must still be a link and the pipe still a FIFO, so nothing under
        // either name was replaced.
        QCOMPARE(QFileInfo(name).isSymLink(), throughLink);
        struct stat status;
        QVERIFY(::stat(QFile::encodeName(pipe).constData(), &status) == 0
                && S_ISFIFO(status.st_mode));
#else
        QSKIP("named pipes are a POSIX matter");
#endif
    }

    // createArchive opens the buffer write-only. A null device is refused and leaves the open
    // archive alone, while a device that fails to open finishes the open archive first.
    void createArchiveOnDevice()
    {
        QTemporaryDir tmp;
        const QString good = tmp.filePath(QStringLiteral("good.txt"));
        QVERIFY(writeFile(good, "good"));
        Zip zip;
        QBuffer first;
        QCOMPARE(zip.createArchive(&first), Zip::Ok);
        // The mask keeps only the read, write and append bits, which must come out as write-only:
        // Append would stop the writer from seeking back to patch headers.
        QCOMPARE(first.openMode() & (QIODevice::ReadWrite | QIODevice::Append),
                 QIODevice::WriteOnly);
        QTest::ignoreMessage(QtDebugMsg, "Invalid device.");
        QCOMPARE(zip.createArchive(static_cast<QIODevice*>(nullptr)), Zip::OpenFailed);
        QVERIFY(zip.isOpen()); // a null device changes nothing

        // A device that cannot be opened: the open archive was finished first and the device is
        // untouched.
        QFile unopenable(tmp.filePath(QStringLiteral("missing/dir/x.zip")));
        QTest::ignoreMessage(QtDebugMsg, "Unable to open device for writing.");
        QCOMPARE(zip.createArchive(&unopenable), Zip::OpenFailed);
        QVERIFY(!zip.isOpen());
        // first now holds a complete empty archive, written when the failed create finished it.
        checkBuffer(first.data(), Contents());
        QVERIFY(!unopenable.isOpen());

        // A device open for reading only is taken; the first entry then fails.
        QBuffer readOnly;
        QVERIFY(readOnly.open(QIODevice::ReadOnly));
        QCOMPARE(zip.createArchive(&readOnly), Zip::Ok);
        QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QBuffer): ReadOnly device");
        // The read-only buffer is accepted, so the failure appears only on the first write,
        // together with QIODevice's warning.
        QCOMPARE(zip.addFile(good, Zip::Store), Zip::WriteFailed);
        QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QBuffer): ReadOnly device");
        // The end record cannot be written either, so closeArchive fails too.
        QCOMPARE(zip.closeArchive(), Zip::WriteFailed);
    }

    // Each row names a device the writer must refuse: a file or buffer opened for appending, a
    // sequential device, open or not, and an unopened QFile naming /dev/null.
    void refusesDevicesThatCannotPatchHeaders_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("openMode");
        QTest::newRow("file opened for appending") << "file" << int(QIODevice::Append);
        QTest::newRow("buffer opened for appending")
            << "buffer" << int(QIODevice::WriteOnly | QIODevice::Append);
        QTest::newRow("sequential device, open") << "sequential" << int(QIODevice::WriteOnly);
        QTest::newRow("sequential device, not open") << "sequential" << int(QIODevice::NotOpen);
        // A file not yet open that names a character device: refused by its name.
        QTest::newRow("character device, not open") << "/dev/null" << int(QIODevice::NotOpen);
    }

    void refusesDevicesThatCannotPatchHeaders()
    {
        QFETCH(QString, kind);
        QFETCH(int, openMode);
        QTemporaryDir tmp;
        const QString oldArchive = tmp.filePath(QStringLiteral("old.zip"));
        QVERIFY(writeFile(oldArchive, "old"));
        std::unique_ptr<QIODevice> device;
        // A kind starting with '/' is a path for QFile; "file" uses the old archive, so any write
        // into it would show.
        if (kind == QLatin1String("file") || kind.startsWith(QLatin1Char('/')))
            device.reset(new QFile(kind == QLatin1String("file") ? oldArchive : kind));
        else if (kind == QLatin1String("buffer"))
            device.reset(new QBuffer);
        else
            device.reset(new SequentialBuffer);
        if (openMode != QIODevice::NotOpen)
            QVERIFY(device->open(QIODevice::OpenMode(openMode)));
        const QIODevice::OpenMode modeBefore = device->openMode();
        // Mode and size are taken before createArchive to compare with afterwards.
        const qint64 sizeBefore = device->size();

        Zip zip;
        QTest::ignoreMessage(QtDebugMsg, "Unable to open device for writing.");
        QCOMPARE(zip.createArchive(device.get()), Zip::OpenFailed);
        QVERIFY(!zip.isOpen());
        // The device is the caller's, as it was: neither opened, closed nor written.
        QCOMPARE(device->openMode(), modeBefore);
        QCOMPARE(device->size(), sizeBefore);
        // For the "file" row, the old archive's bytes must be unchanged.
        QCOMPARE(readFile(oldArchive), QByteArray("old"));
    }

    void unopenedFileNamingAPipeIsNeverOpened_data()
    {
        addPipeRows();
    }

    // Opening a pipe for writing waits for a reader, so a file device that names one is refused
    // by its name before it is opened. Should it be opened all the same, a watchdog comes in as
    // the reader after a while: the test then fails instead of hanging.
    void unopenedFileNamingAPipeIsNeverOpened()
    {
#ifdef Q_OS_UNIX
        QFETCH(bool, throughLink);
        PipeFixture fixture;
        QVERIFY(fixture.make(throughLink));

        // created is set under the mutex and then signalled. The watchdog waits up to 10 seconds
        // for it, and only on timeout opens the read end, which lets a blocked write-open return.
        std::mutex mutex;
        std::condition_variable finished;
        bool created = false;
        int watchdogReader = -1;
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> lock(mutex);
            if (!finished.wait_for(lock, std::chrono::seconds(10), [&] { return created; }))
                watchdogReader =
                    ::open(QFile::encodeName(fixture.pipe).constData(), O_RDONLY | O_NONBLOCK);
        });
        // The QFile is passed unopened, so the writer must refuse it by its name before calling
        // open.
        QFile device(fixture.name);
        Zip zip;
        QTest::ignoreMessage(QtDebugMsg, "Unable to open device for writing.");
        // Had the writer opened the pipe, this call would block until the watchdog's reader
        // appeared.
        const Zip::ErrorCode ec = zip.createArchive(&device);
        {
            std::lock_guard<std::mutex> lock(mutex);
            created = true;
        }
        finished.notify_one();
        // Joining orders the watchdog's assignment before the reads of watchdogReader below.
        watchdog.join();
        if (watchdogReader >= 0)
            ::close(watchdogReader);

        // watchdogReader is set only when the watchdog timed out, that is, when createArchive was
        // stuck.
        QVERIFY2(watchdogReader < 0, "the pipe was opened for writing");
        QCOMPARE(ec, Zip::OpenFailed);
        QVERIFY(!zip.isOpen());
        QVERIFY(!device.isOpen());
#else
        QSKIP("named pipes are a POSIX matter");
#endif
    }

    // Deleting the caller's device while its archive is open logs a debug line and gives up the
    // archive; a later closeArchive returns Ok.
    void callersDeviceDestroyed()
    {
        QTemporaryDir tmp;
        const QString good = tmp.filePath(QStringLiteral("good.txt"));
        QVERIFY(writeFile(good, "good"));
        Zip zip;
        auto* device = new QBuffer;
        QCOMPARE(zip.createArchive(device), Zip::Ok);
        QCOMPARE(zip.addFile(good, Zip::Store), Zip::Ok);
        QTest::ignoreMessage(QtDebugMsg, "Unexpected device destruction detected.");
        delete device;
        QVERIFY(!zip.isOpen());
        QCOMPARE(zip.closeArchive(), Zip::Ok);

        // Devices of finished archives, and devices that failed to open, are no longer watched:
        // destroying them must not give up the archive that is open now.
        auto* finished = new QBuffer;
        QCOMPARE(zip.createArchive(finished), Zip::Ok);
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        auto* replaced = new QBuffer;
        QCOMPARE(zip.createArchive(replaced), Zip::Ok);
        auto* unopenable = new QFile(tmp.filePath(QStringLiteral("missing/dir/x.zip")));
        QTest::ignoreMessage(QtDebugMsg, "Unable to open device for writing.");
        QCOMPARE(zip.createArchive(unopenable), Zip::OpenFailed);
        QBuffer current;
        QCOMPARE(zip.createArchive(&current), Zip::Ok);
        delete finished;
        delete replaced;
        delete unopenable;
        QVERIFY(zip.isOpen());
        QCOMPARE(zip.addFile(good, Zip::Store), Zip::Ok);
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        // The short addFile keeps the parent folder's name, here the temporary directory's, before
        // good.txt.
        checkBuffer(current.data(),
                    {{QDir(tmp.path()).dirName() + QStringLiteral("/good.txt"), "good"}});
    }
};

// Builds main under a QCoreApplication, running each private slot and feeding data-driven ones
// from their _data rows.
QTEST_GUILESS_MAIN(TestZipDevices)
#include "tst_zip_devices.moc"
