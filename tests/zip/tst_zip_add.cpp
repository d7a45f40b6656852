#include "unzip.h"
#include "zip.h"
#include "zip_p.h"
#include "faultydevices.h"
#include "testcontent.h"
#include "writertestsupport.h"
#include "ziptestsupport.h"

#include <QScopeGuard>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

// The writer: adding files and directories.
class TestZipAdd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { pinTimeZoneToUtc(); }

    void normalizeRoot_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("normalized");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("slash") << "/"
                               << "/";
        QTest::newRow("plain") << "dir"
                               << "dir/";
        QTest::newRow("single letter") << "x"
                                       << "x/";
        QTest::newRow("two backslashes") << "dir\\\\"
                                         << "dir/";
        QTest::newRow("two slashes") << "dir//"
                                     << "dir/";
        QTest::newRow("only backslashes") << "\\\\\\"
                                          << "/";
        QTest::newRow("backslash then slash") << "dir\\/"
                                              << "dir\\/";
        QTest::newRow("inner backslash kept") << "a\\b"
                                              << "a\\b/";
    }

    void normalizeRoot()
    {
        QFETCH(QString, root);
        QFETCH(QString, normalized);
        normalizeRootPath(root);
        QCOMPARE(root, normalized);
    }

    void addDirectoryOptions_data()
    {
        QTest::addColumn<Zip::AddOptions>("options");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("relative paths")
            << Zip::AddOptions(Zip::KeepRelativePaths) << "R"
            << QStringList{"R/top/empty/", "R/top/f1.txt", "R/top/sub/deeper/", "R/top/sub/f2.txt"};
        QTest::newRow("absolute paths")
            << Zip::AddOptions(Zip::KeepAbsolutePaths) << "R"
            << QStringList{"R/{P}/top/empty/", "R/{P}/top/f1.txt", "R/{P}/top/sub/deeper/",
                           "R/{P}/top/sub/f2.txt"};
        QTest::newRow("absolute paths, no root")
            << Zip::AddOptions(Zip::KeepAbsolutePaths) << ""
            << QStringList{"{P}/top/empty/", "{P}/top/f1.txt", "{P}/top/sub/deeper/",
                           "{P}/top/sub/f2.txt"};
        QTest::newRow("drop root")
            << Zip::AddOptions(Zip::DropRoot) << "R"
            << QStringList{"R/empty/", "R/f1.txt", "R/sub/deeper/", "R/sub/f2.txt"};
        QTest::newRow("drop root cancels absolute")
            << (Zip::DropRoot | Zip::KeepAbsolutePaths) << "R"
            << QStringList{"R/empty/", "R/f1.txt", "R/sub/deeper/", "R/sub/f2.txt"};
        QTest::newRow("drop paths")
            << Zip::AddOptions(Zip::DropPaths) << "R" << QStringList{"R/f1.txt", "R/f2.txt"};
        QTest::newRow("drop paths wins over all")
            << (Zip::DropPaths | Zip::DropRoot | Zip::KeepAbsolutePaths) << "R\\\\"
            << QStringList{"R/f1.txt", "R/f2.txt"};
        QTest::newRow("unknown bit 0x10 has no effect")
            << Zip::AddOptions(Zip::AddOption(0x10)) << ""
            << QStringList{"top/empty/", "top/f1.txt", "top/sub/deeper/", "top/sub/f2.txt"};
    }

    void addDirectoryOptions()
    {
        QFETCH(Zip::AddOptions, options);
        QFETCH(QString, root);
        QFETCH(QStringList, names);
        QTemporaryDir tmp;
        const QString base = QDir(tmp.path()).absolutePath();
        const Contents files = makeSmallTree(base);
        const QString path = tmp.filePath(QStringLiteral("out.zip"));
        Zip zip;
        QCOMPARE(zip.createArchive(path), Zip::Ok);
        QCOMPARE(
            zip.addDirectory(base + QStringLiteral("/top"), root, options, Zip::Deflate9, nullptr),
            Zip::Ok);
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        checkArchive(path, expectedFor(names, base, files));
    }

    void addDirectoryWritesDepthFirst()
    {
        QTemporaryDir tmp;
        const QString base = QDir(tmp.path()).absolutePath();
        makeSmallTree(base);
        QVERIFY(writeFile(base + QStringLiteral("/top/a.txt"), "a"));
        const QString path = tmp.filePath(QStringLiteral("out.zip"));
        Zip zip;
        QCOMPARE(zip.createArchive(path), Zip::Ok);
        QCOMPARE(zip.addDirectory(base + QStringLiteral("/top"), Zip::Store), Zip::Ok);
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        // Sub-directories first, each walked completely, then the files; an empty directory's entry
        // last.
        QCOMPARE(localHeaderOrder(parseArchive(readFile(path))),
                 (QStringList{"top/empty/", "top/sub/deeper/", "top/sub/f2.txt", "top/a.txt",
                              "top/f1.txt"}));
    }

    void hiddenAndLinkedFilesAreNotWalked()
    {
        QTemporaryDir tmp;
        const QString base = QDir(tmp.path()).absolutePath();
        QVERIFY(writeFile(base + QStringLiteral("/top/plain.txt"), "plain"));
        QVERIFY(writeFile(base + QStringLiteral("/top/.hidden"), "hidden"));
        QVERIFY(writeFile(base + QStringLiteral("/elsewhere.txt"), "elsewhere"));
        QVERIFY(QFile::link(base + QStringLiteral("/elsewhere.txt"),
                            base + QStringLiteral("/top/link.txt")));
        const QString path = tmp.filePath(QStringLiteral("out.zip"));
        Zip zip;
        QCOMPARE(zip.createArchive(path), Zip::Ok);
        QCOMPARE(zip.addDirectory(base + QStringLiteral("/top"), Zip::Store), Zip::Ok);
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        checkArchive(path, {{"top/plain.txt", "plain"}});
    }

    void addFilesOptions_data()
    {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<Zip::AddOptions>("options");
        QTest::addColumn<QStringList>("names");
        const QStringList fileAndDir{"top/f1.txt", "top/sub"};
        QTest::newRow("file and directory")
            << fileAndDir << Zip::AddOptions(Zip::KeepRelativePaths)
            << QStringList{"R/sub/deeper/", "R/sub/f2.txt", "R/top/f1.txt"};
        QTest::newRow("absolute paths")
            << fileAndDir << Zip::AddOptions(Zip::KeepAbsolutePaths)
            << QStringList{"R/{P}/top/f1.txt", "R/{P}/top/sub/deeper/", "R/{P}/top/sub/f2.txt"};
        QTest::newRow("drop root keeps the listed directory's name")
            << fileAndDir << (Zip::DropRoot | Zip::KeepAbsolutePaths)
            << QStringList{"R/f1.txt", "R/sub/deeper/", "R/sub/f2.txt"};
        QTest::newRow("drop paths")
            << fileAndDir << Zip::AddOptions(Zip::DropPaths) << QStringList{"R/f1.txt", "R/f2.txt"};
        QTest::newRow("only a directory: its holder gets an entry")
            << QStringList{"top/sub"} << Zip::AddOptions(Zip::KeepRelativePaths)
            << QStringList{"R/sub/deeper/", "R/sub/f2.txt", "R/top/"};
        QTest::newRow("only a directory, absolute")
            << QStringList{"top/sub"} << Zip::AddOptions(Zip::KeepAbsolutePaths)
            << QStringList{"R/{P}/top/", "R/{P}/top/sub/deeper/", "R/{P}/top/sub/f2.txt"};
        QTest::newRow("files of two directories") << QStringList{"top/f1.txt", "top/sub/f2.txt"}
                                                  << Zip::AddOptions(Zip::KeepRelativePaths)
                                                  << QStringList{"R/sub/f2.txt", "R/top/f1.txt"};
    }

    void addFilesOptions()
    {
        QFETCH(QStringList, items);
        QFETCH(Zip::AddOptions, options);
        QFETCH(QStringList, names);
        QTemporaryDir tmp;
        const QString base = QDir(tmp.path()).absolutePath();
        const Contents files = makeSmallTree(base);
        QStringList paths;
        for (const QString& item : items)
            paths << base + QLatin1Char('/') + item;
        const QString path = tmp.filePath(QStringLiteral("out.zip"));
        Zip zip;
        QCOMPARE(zip.createArchive(path), Zip::Ok);
        QCOMPARE(zip.addFiles(paths, QStringLiteral("R"), options, Zip::AutoBySuffix, nullptr),
                 Zip::Ok);
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        checkArchive(path, expectedFor(names, base, files));
    }

    void noEntryWithAnEmptyName_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("empty folder") << "e" << false << QStringList();
        QTest::newRow("folder holding only a folder") << "t" << false << QStringList{"s/f.txt"};
        QTest::newRow("listed folder, its holder") << "t/s" << true << QStringList{"s/f.txt"};
    }

    // With DropRoot and no root, the walked folder's own entry would have no name at all.
    void noEntryWithAnEmptyName()
    {
        QFETCH(QString, item);
        QFETCH(bool, listed);
        QFETCH(QStringList, names);
        QTemporaryDir tmp;
        const QString base = QDir(tmp.path()).absolutePath();
        QVERIFY(QDir().mkpath(base + QStringLiteral("/e")));
        QVERIFY(writeFile(base + QStringLiteral("/t/s/f.txt"), "f"));
        const QString path = tmp.filePath(QStringLiteral("out.zip"));
        const QString source = base + QLatin1Char('/') + item;
        Zip zip;
        QCOMPARE(zip.createArchive(path), Zip::Ok);
        QCOMPARE(listed ? zip.addFiles({source}, QString(), Zip::DropRoot, Zip::Store, nullptr)
                        : zip.addDirectory(source, QString(), Zip::DropRoot, Zip::Store, nullptr),
                 Zip::Ok);
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        checkArchive(path, expectedFor(names, base, {{"t/s/f.txt", "f"}}));

        QProcess bsdtar;
        bsdtar.start(QStringLiteral("bsdtar"), {QStringLiteral("-tf"), path});
        QVERIFY(bsdtar.waitForFinished());
        QVERIFY2(bsdtar.exitCode() == 0, bsdtar.readAllStandardError().constData());
    }

    void counter()
    {
        QTemporaryDir tmp;
        const QString base = QDir(tmp.path()).absolutePath();
        makeSmallTree(base);
        QBuffer buffer;
        Zip zip;

        int count = 100;
        QCOMPARE(zip.addDirectory(base + QStringLiteral("/top"), QString(), Zip::KeepRelativePaths,
                                  Zip::Store, &count),
                 Zip::NoOpenArchive);
        QCOMPARE(count, 101); // a walk counts itself before any check
        QCOMPARE(zip.addFiles({base + QStringLiteral("/top/f1.txt")}, QString(),
                              Zip::KeepRelativePaths, Zip::Store, &count),
                 Zip::NoOpenArchive);
        QCOMPARE(count, 0);

        QCOMPARE(zip.createArchive(&buffer), Zip::Ok);
        count = 10;
        // Walks of top, sub, deeper and empty, plus the two files; directory entries are not
        // counted.
        QCOMPARE(zip.addDirectory(base + QStringLiteral("/top"), QString(), Zip::KeepRelativePaths,
                                  Zip::Store, &count),
                 Zip::Ok);
        QCOMPARE(count, 10 + 4 + 2);
        QCOMPARE(zip.addDirectory(base + QStringLiteral("/missing"), QString(),
                                  Zip::KeepRelativePaths, Zip::Store, &count),
                 Zip::FileNotFound);
        QCOMPARE(count, 17);
        // addFiles starts from 0: one listed file, then sub and deeper walked with f2.txt.
        QCOMPARE(
            zip.addFiles({base + QStringLiteral("/top/f1.txt"), base + QStringLiteral("/top/sub")},
                         QStringLiteral("x"), Zip::KeepRelativePaths, Zip::Store, &count),
            Zip::Ok);
        QCOMPARE(count, 4);
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        checkBuffer(buffer.data(),
                    expectedFor({"top/empty/", "top/f1.txt", "top/sub/deeper/", "top/sub/f2.txt",
                                 "x/sub/deeper/", "x/sub/f2.txt", "x/top/f1.txt"},
                                base, makeSmallTree(base)));
    }

    void skipUnreadableActsOnDirectChildren_data()
    {
        QTest::addColumn<Zip::AddOptions>("options");
        QTest::addColumn<Zip::ErrorCode>("result");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("without: the first failure ends the walk")
            << Zip::AddOptions(Zip::KeepRelativePaths) << Zip::WriteFailed << QStringList();
        // The sub-directory's walk still ends at its big file, so s/m.txt is missing.
        QTest::newRow("with: siblings still added")
            << Zip::AddOptions(Zip::SkipUnreadable) << Zip::Ok << QStringList{"t/a.txt", "t/z.txt"};
    }

    void skipUnreadableActsOnDirectChildren()
    {
        QFETCH(Zip::AddOptions, options);
        QFETCH(Zip::ErrorCode, result);
        QFETCH(QStringList, names);
        QTemporaryDir tmp;
        const QString base = QDir(tmp.path()).absolutePath();
        QVERIFY(writeFile(base + QStringLiteral("/t/a.txt"), "a"));
        QVERIFY(writeFile(base + QStringLiteral("/t/z.txt"), "z"));
        QVERIFY(writeFile(base + QStringLiteral("/t/s/m.txt"), "m"));
        // Files the format cannot hold fail to be added, whoever runs the test.
        QVERIFY(makeSparseFile(base + QStringLiteral("/t/big.bin"), k4GiB));
        QVERIFY(makeSparseFile(base + QStringLiteral("/t/s/big.bin"), k4GiB));

        const QString path = tmp.filePath(QStringLiteral("out.zip"));
        Zip zip;
        QCOMPARE(zip.createArchive(path), Zip::Ok);
        QCOMPARE(
            zip.addDirectory(base + QStringLiteral("/t"), QString(), options, Zip::Store, nullptr),
            result);
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        checkArchive(path, expectedFor(names, base, {{"t/a.txt", "a"}, {"t/z.txt", "z"}}));
    }

    void skipDuplicatesActsOnDirectChildren()
    {
        QTemporaryDir tmp;
        const QString base = QDir(tmp.path()).absolutePath();
        QVERIFY(writeFile(base + QStringLiteral("/t/a.txt"), "a"));
        QVERIFY(writeFile(base + QStringLiteral("/t/s/m.txt"), "m"));
        const QString path = tmp.filePath(QStringLiteral("out.zip"));
        Zip zip;
        QCOMPARE(zip.createArchive(path), Zip::Ok);
        QCOMPARE(zip.addDirectory(base + QStringLiteral("/t"), QStringLiteral("one"), Zip::Store),
                 Zip::Ok);
        QCOMPARE(zip.addDirectory(base + QStringLiteral("/t"), QStringLiteral("two"),
                                  Zip::SkipDuplicates, Zip::Store, nullptr),
                 Zip::Ok);
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        // a.txt is a direct child and already in; s/m.txt lies one level down and is added again.
        // No file was added directly in the second walk's top, so it gets an entry of its own.
        checkArchive(
            path,
            {{"one/t/a.txt", "a"}, {"one/t/s/m.txt", "m"}, {"two/t/", ""}, {"two/t/s/m.txt", "m"}});
    }

    void skipDuplicatesInFileLists()
    {
        QTemporaryDir tmp;
        const QString base = QDir(tmp.path()).absolutePath();
        const QString a = base + QStringLiteral("/d/a.txt");
        const QString b = base + QStringLiteral("/d/b.txt");
        QVERIFY(writeFile(a, "a"));
        QVERIFY(writeFile(b, "b"));
        QBuffer buffer;
        Zip zip;
        QCOMPARE(zip.createArchive(&buffer), Zip::Ok);
        QCOMPARE(zip.addFile(b, QStringLiteral("first"), Zip::Store), Zip::Ok);
        int count = -1;
        QCOMPARE(zip.addFiles({a, base + QStringLiteral("/d/../d/a.txt"), b},
                              QStringLiteral("second"), Zip::SkipDuplicates, Zip::Store, &count),
                 Zip::Ok);
        QCOMPARE(count, 1);
        QCOMPARE(zip.addFiles({a, a}, QStringLiteral("third"), Zip::KeepRelativePaths, Zip::Store,
                              &count),
                 Zip::Ok);
        QCOMPARE(count, 2); // without the option the same file goes in twice
        QCOMPARE(zip.closeArchive(), Zip::Ok);

        const QString path = tmp.filePath(QStringLiteral("out.zip"));
        QVERIFY(writeFile(path, buffer.data()));
        QCOMPARE(localHeaderOrder(parseArchive(buffer.data())).size(), 3);
        checkArchive(path,
                     {{"first/d/b.txt", "b"}, {"second/d/a.txt", "a"}, {"third/d/a.txt", "a"}});
    }

    void missingListedNames_data()
    {
        QTest::addColumn<Zip::AddOptions>("options");
        QTest::addColumn<Zip::ErrorCode>("result");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("without skip")
            << Zip::AddOptions(Zip::KeepRelativePaths) << Zip::FileNotFound << QStringList();
        QTest::newRow("with skip")
            << Zip::AddOptions(Zip::SkipUnreadable) << Zip::Ok << QStringList{"d/a.txt"};
    }

    void missingListedNames()
    {
        QFETCH(Zip::AddOptions, options);
        QFETCH(Zip::ErrorCode, result);
        QFETCH(QStringList, names);
        QTemporaryDir tmp;
        const QString base = QDir(tmp.path()).absolutePath();
        QVERIFY(writeFile(base + QStringLiteral("/d/a.txt"), "a"));
        const QString path = tmp.filePath(QStringLiteral("out.zip"));
        Zip zip;
        QCOMPARE(zip.createArchive(path), Zip::Ok);
        // The check pass runs before anything is written, so the good file goes in only with the
        // option.
        QCOMPARE(
            zip.addFiles({base + QStringLiteral("/d/a.txt"), base + QStringLiteral("/d/missing")},
                         QString(), options, Zip::Store, nullptr),
            result);
        QCOMPARE(zip.addFiles({base + QStringLiteral("/gone1"), base + QStringLiteral("/gone2")},
                              QString(), options, Zip::Store, nullptr),
                 result);
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        checkArchive(path, expectedFor(names, base, {{"d/a.txt", "a"}}));
    }

    void onlyRegularFilesAreRead_data()
    {
        QTest::addColumn<QString>("source"); // "pipe", "link to pipe" or a path
        QTest::addColumn<bool>("listed");    // addFiles with another file, else addFile
        QTest::addColumn<Zip::AddOptions>("options");
        QTest::addColumn<Zip::ErrorCode>("result");
        QTest::addColumn<bool>("otherAdded"); // the other file of the list
        const Zip::AddOptions plain(Zip::DropRoot);
        QTest::newRow("named pipe") << "pipe" << false << plain << Zip::OpenFailed << false;
        QTest::newRow("link to a named pipe")
            << "link to pipe" << false << plain << Zip::OpenFailed << false;
        QTest::newRow("character device")
            << "/dev/null" << false << plain << Zip::OpenFailed << false;
        // The list is checked before anything is written: nothing of it goes in.
        QTest::newRow("named pipe in a list")
            << "pipe" << true << plain << Zip::OpenFailed << false;
        QTest::newRow("named pipe in a list, skipping unreadable")
            << "pipe" << true << (plain | Zip::SkipUnreadable) << Zip::Ok << true;
    }

    // A FIFO or device is never opened: opening a FIFO waits for a writer. Should it be opened
    // all the same, a watchdog comes in as the writer, and the test fails instead of hanging.
    void onlyRegularFilesAreRead()
    {
#ifdef Q_OS_UNIX
        QFETCH(QString, source);
        QFETCH(bool, listed);
        QFETCH(Zip::AddOptions, options);
        QFETCH(Zip::ErrorCode, result);
        QFETCH(bool, otherAdded);
        QTemporaryDir tmp;
        PipeFixture fixture;
        QVERIFY(fixture.make(source == QLatin1String("link to pipe")));
        if (source.contains(QLatin1String("pipe")))
            source = fixture.name;
        const QString other = tmp.filePath(QStringLiteral("other.txt"));
        QVERIFY(writeFile(other, "other"));

        QBuffer buffer;
        Zip zip;
        QCOMPARE(zip.createArchive(&buffer), Zip::Ok);
        QVERIFY(addGoodEntry(zip, tmp));
        QTest::ignoreMessage(QtDebugMsg,
                             qPrintable(QStringLiteral("\"Not a regular file: %1\"").arg(source)));
        PipeWriterWatchdog watchdog(fixture.pipe);
        const Zip::ErrorCode added = listed
            ? zip.addFiles({other, source}, QString(), options, Zip::Store, nullptr)
            : zip.addFile(source, QString(), options, Zip::Store);
        QVERIFY2(!watchdog.stop(), "the pipe was opened");
        QCOMPARE(added, result);
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        Contents expected = goodEntry;
        if (otherAdded)
            expected.insert(QStringLiteral("other.txt"), "other");
        checkBuffer(buffer.data(), expected);
#else
        QSKIP("named pipes are a POSIX matter");
#endif
    }

    // A listed link to a regular file is read, under the link's name.
    void listedLinkToARegularFileIsRead()
    {
        QTemporaryDir tmp;
        const QString target = tmp.filePath(QStringLiteral("target.txt"));
        const QString link = tmp.filePath(QStringLiteral("link.txt"));
        QVERIFY(writeFile(target, "target"));
        QVERIFY(QFile::link(target, link));
        QBuffer buffer;
        Zip zip;
        QCOMPARE(zip.createArchive(&buffer), Zip::Ok);
        QCOMPARE(zip.addFile(link, QString(), Zip::DropRoot, Zip::Store), Zip::Ok);
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        checkBuffer(buffer.data(), {{QStringLiteral("link.txt"), "target"}});
    }

    void undecodableNamesInAFolder_data()
    {
        QTest::addColumn<QByteArray>("rawName"); // below the walked folder "d"
        QTest::addColumn<bool>("folder");
        QTest::addColumn<Zip::AddOptions>("options");
        QTest::addColumn<Zip::ErrorCode>("result");
        QTest::addColumn<QStringList>("names");
        const QByteArray file("\xff\xfe.bin");
        QTest::newRow("file") << file << false << Zip::AddOptions(Zip::KeepRelativePaths)
                              << Zip::OpenFailed << QStringList();
        QTest::newRow("folder") << file << true << Zip::AddOptions(Zip::KeepRelativePaths)
                                << Zip::OpenFailed << QStringList();
        QTest::newRow("file, skipping unreadable")
            << file << false << Zip::AddOptions(Zip::SkipUnreadable) << Zip::Ok
            << QStringList{"d/a.txt", "d/s/m.txt"};
        // Skip flags act on direct children: the sub-folder fails and is left out whole.
        QTest::newRow("file one level down, skipping unreadable")
            << QByteArray("s/" + file) << false << Zip::AddOptions(Zip::SkipUnreadable) << Zip::Ok
            << QStringList{"d/a.txt"};
    }

    // Qt's listing leaves out a name that is not valid in the file names' encoding; the walk must
    // not pass over it in silence.
    void undecodableNamesInAFolder()
    {
#ifdef Q_OS_UNIX
        QFETCH(QByteArray, rawName);
        QFETCH(bool, folder);
        QFETCH(Zip::AddOptions, options);
        QFETCH(Zip::ErrorCode, result);
        QFETCH(QStringList, names);
        QTemporaryDir tmp;
        const QString base = QDir(tmp.path()).absolutePath();
        const Contents files{{"d/a.txt", "a"}, { "d/s/m.txt", "m" }};
        for (auto it = files.constBegin(); it != files.constEnd(); ++it)
            QVERIFY(writeFile(base + QLatin1Char('/') + it.key(), it.value()));
        // Made and removed through its bytes: QTemporaryDir cannot name it either.
        const QByteArray raw = QFile::encodeName(base) + "/d/" + rawName;
        const int fd = folder ? ::mkdir(raw.constData(), 0700) : ::creat(raw.constData(), 0600);
        QVERIFY(fd >= 0);
        if (!folder)
            ::close(fd);
        const auto removeRaw =
            qScopeGuard([&] { folder ? ::rmdir(raw.constData()) : ::unlink(raw.constData()); });

        const int slash = rawName.lastIndexOf('/');
        const QString holder =
            base + QStringLiteral("/d") + (slash < 0 ? QString() : QStringLiteral("/s"));
        QTest::ignoreMessage(
            QtDebugMsg,
            qPrintable(
                QStringLiteral("\"Unable to open %1 in %2 by its name\"")
                    .arg(QString::fromLatin1(rawName.mid(slash + 1).toPercentEncoding()), holder)));
        const QString path = tmp.filePath(QStringLiteral("out.zip"));
        Zip zip;
        QCOMPARE(zip.createArchive(path), Zip::Ok);
        QCOMPARE(
            zip.addDirectory(base + QStringLiteral("/d"), QString(), options, Zip::Store, nullptr),
            result);
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        checkArchive(path, expectedFor(names, base, files));
#else
        QSKIP("file names are UTF-16 on Windows");
#endif
    }

    void sourceTooLarge()
    {
        QTemporaryDir tmp;
        const QString big = tmp.filePath(QStringLiteral("big.bin"));
        QVERIFY(makeSparseFile(big, k4GiB));
        QBuffer buffer;
        Zip zip;
        QCOMPARE(zip.createArchive(&buffer), Zip::Ok);
        QTest::ignoreMessage(
            QtDebugMsg,
            qPrintable(QStringLiteral("\"File too large for the zip format: %1\"").arg(big)));
        QCOMPARE(zip.addFile(big, QString(), Zip::DropRoot, Zip::Store), Zip::WriteFailed);
        QCOMPARE(buffer.size(), qint64(0));
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        QCOMPARE(buffer.size(), qint64(kEndRecordSize));
        checkBuffer(buffer.data(), Contents());
    }

    void sourceChangesSize_data()
    {
        QTest::addColumn<Zip::CompressionLevel>("level");
        QTest::addColumn<qint64>("newSize");
        QTest::addColumn<qint64>("trigger"); // bytes written when the source is changed
        const qint64 size = 3 * 262144 + 100;
        QTest::newRow("stored, grows") << Zip::Store << size + 1000 << qint64(100);
        QTest::newRow("stored, shrinks") << Zip::Store << size - 1000 << qint64(100);
        QTest::newRow("deflated, grows") << Zip::Deflate1 << size + 1000 << qint64(100);
        QTest::newRow("deflated, shrinks") << Zip::Deflate1 << size - 1000 << qint64(100);
        QTest::newRow("changed before the copy") << Zip::Deflate1 << size + 1 << qint64(1);
    }

    void sourceChangesSize()
    {
        QFETCH(Zip::CompressionLevel, level);
        QFETCH(qint64, newSize);
        QFETCH(qint64, trigger);
        QTemporaryDir tmp;
        const QString source = tmp.filePath(QStringLiteral("changing.bin"));
        QVERIFY(writeFile(source, testContent(3 * 262144 + 100, 5, ContentKind::Noise)));

        FailsAfterCountBuffer device;
        Zip zip;
        QCOMPARE(zip.createArchive(&device), Zip::Ok);
        QVERIFY(addGoodEntry(zip, tmp));
        const qint64 start = device.totalWritten;
        bool changed = false;
        device.onWrite = [&](qint64 total) {
            if (!changed && total - start >= trigger) {
                changed = true;
                QFile file(source);
                QVERIFY(file.open(QIODevice::ReadWrite));
                QVERIFY(file.resize(newSize));
            }
        };
        QTest::ignoreMessage(
            QtDebugMsg,
            qPrintable(QStringLiteral("\"File changed size while being added: %1\"").arg(source)));
        QCOMPARE(zip.addFile(source, QString(), Zip::DropRoot, level), Zip::ReadFailed);
        QVERIFY(changed);
        device.onWrite = nullptr;
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        checkBuffer(device.data(), goodEntry);
    }

    void sourceVanishesBeforeCopy()
    {
        QTemporaryDir tmp;
        const QString source = tmp.filePath(QStringLiteral("gone.txt"));
        QVERIFY(writeFile(source, testContent(100, 6)));
        FailsAfterCountBuffer device;
        Zip zip;
        QCOMPARE(zip.createArchive(&device), Zip::Ok);
        QVERIFY(addGoodEntry(zip, tmp));
        // Removed once its local header is out, before the writer opens it.
        device.onWrite = [&](qint64) { QFile::remove(source); };
        QTest::ignoreMessage(
            QtDebugMsg,
            qPrintable(QStringLiteral("\"An error occurred while opening %1\"").arg(source)));
        QCOMPARE(zip.addFile(source, QString(), Zip::DropRoot, Zip::Deflate9), Zip::OpenFailed);
        device.onWrite = nullptr;
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        checkBuffer(device.data(), goodEntry);
    }

    // Checked by its name, then swapped for a named pipe before it is opened: still not waited on.
    void sourceBecomesAPipeBeforeCopy()
    {
#ifdef Q_OS_UNIX
        QTemporaryDir tmp;
        const QString source = tmp.filePath(QStringLiteral("swapped.txt"));
        QVERIFY(writeFile(source, testContent(100, 6)));
        FailsAfterCountBuffer device;
        Zip zip;
        QCOMPARE(zip.createArchive(&device), Zip::Ok);
        QVERIFY(addGoodEntry(zip, tmp));
        bool swapped = false;
        device.onWrite = [&](qint64) {
            swapped = swapped
                || (QFile::remove(source)
                    && mkfifo(QFile::encodeName(source).constData(), 0600) == 0);
        };
        QTest::ignoreMessage(
            QtDebugMsg,
            qPrintable(QStringLiteral("\"An error occurred while opening %1\"").arg(source)));
        PipeWriterWatchdog watchdog(source);
        const Zip::ErrorCode added = zip.addFile(source, QString(), Zip::DropRoot, Zip::Store);
        QVERIFY2(!watchdog.stop(), "the pipe was opened");
        QVERIFY(swapped);
        QCOMPARE(added, Zip::OpenFailed);
        device.onWrite = nullptr;
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        checkBuffer(device.data(), goodEntry);
#else
        QSKIP("named pipes are a POSIX matter");
#endif
    }

    void sourceReadFails()
    {
        // Reading this file from its start fails: nothing is mapped at address 0.
        const QString source = QStringLiteral("/proc/self/mem");
        if (!QFileInfo::exists(source))
            QSKIP("no /proc here");
        QTemporaryDir tmp;
        QBuffer buffer;
        Zip zip;
        QCOMPARE(zip.createArchive(&buffer), Zip::Ok);
        QVERIFY(addGoodEntry(zip, tmp));
        QTest::ignoreMessage(QtDebugMsg,
                             qPrintable(QStringLiteral("\"Error while reading %1\"").arg(source)));
        QCOMPARE(zip.addFile(source, QString(), Zip::DropRoot, Zip::Store), Zip::ReadFailed);
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        checkBuffer(buffer.data(), goodEntry);
    }
};

QTEST_GUILESS_MAIN(TestZipAdd)
#include "tst_zip_add.moc"
