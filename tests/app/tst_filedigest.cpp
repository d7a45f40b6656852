/*
 * Checks the free functions fileSha1 and fileMatchesSha1 and RegularFile::addOwnerExecute against
 * files each test writes into its own QTemporaryDir. Results are compared with the sha1() helper,
 * which is computed over the same bytes in memory. The digest must agree across block edges. It
 * must fail, and never match, when libcrypto offers no digest. A match needs the exact expected
 * string and a regular file reached without passing a link below the folder given. Folders,
 * missing paths, devices and FIFOs never match. Links in the folder path itself are accepted.
 */
#include "filedigest.h"
#include "regularfile.h"
#include "roadfixture.h"
#include "testcontent.h"

#include <QTemporaryDir>
#include <QtTest>

#include <openssl/crypto.h>
#include <openssl/provider.h>

#include <thread>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

class TestFileDigest : public QObject
{
    Q_OBJECT

private slots:
    void digestEqualsQtDigest_data();
    void digestEqualsQtDigest();
    void failingDigestNeverMatches();
    void regularFileMatchesOnlyItsExactDigest_data();
    void regularFileMatchesOnlyItsExactDigest();
    void onlyRegularFilesMatch();
    void fifoIsNotOpened();
    void linksBelowTheFolderNeverMatch_data();
    void linksBelowTheFolderNeverMatch();
    void executeBitGoesToTheFileItselfOnly();
};

// The digest comes from libcrypto; QCryptographicHash, the reference, must agree byte for byte,
// at every edge of the block loop.
void TestFileDigest::digestEqualsQtDigest_data()
{
    // Sizes sit on, or one byte off, multiples of sha1BlockSize, so a final partial read, an exact
    // fit and an empty input are all exercised.
    QTest::addColumn<int>("size");

    QTest::newRow("empty file") << 0;
    QTest::newRow("one byte") << 1;
    QTest::newRow("small file") << 1000;
    QTest::newRow("one byte short of a block") << sha1BlockSize - 1;
    QTest::newRow("exactly one block") << sha1BlockSize;
    QTest::newRow("one block and one byte") << sha1BlockSize + 1;
    QTest::newRow("several blocks") << 4 * sha1BlockSize;
    QTest::newRow("several blocks and a part") << 5 * sha1BlockSize + 12345;
}

void TestFileDigest::digestEqualsQtDigest()
{
    QFETCH(int, size);

    // Seeding with the size gives each row different noise; the empty row uses seed 0 and has no
    // bytes anyway.
    const QByteArray content = testContent(size, quint32(size), ContentKind::Noise);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("file"), content));
    // Both calls are checked: the computed string and the comparison built on it.
    const std::optional<QString> digest = fileSha1(dir.filePath("file"));
    QVERIFY(digest);
    QCOMPARE(*digest, sha1(content));
    QVERIFY(fileMatchesSha1(dir.filePath("file"), sha1(content)));
}

// A library context whose only provider offers no algorithm: the digest cannot even start.
void TestFileDigest::failingDigestNeverMatches()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("file"), "runtime"));
    OSSL_LIB_CTX* noDigests = OSSL_LIB_CTX_new();
    QVERIFY(noDigests);
    OSSL_PROVIDER* null = OSSL_PROVIDER_load(noDigests, "null");
    QVERIFY(null);
    // set0_default swaps the calling thread's default context and returns the old one, so fetches
    // now see only the null provider, which has no algorithms.
    OSSL_LIB_CTX* previous = OSSL_LIB_CTX_set0_default(noDigests);

    const std::optional<QString> digest = fileSha1(dir.filePath("file"));
    // A digest that could not be computed must not compare equal to an empty expected string.
    const bool matchesEmpty = fileMatchesSha1(dir.filePath("file"), QString());
    const bool matchesContent = fileMatchesSha1(dir.filePath("file"), sha1("runtime"));

    // The old context comes back before any QVERIFY, since a failing QVERIFY returns at once and
    // would leave later tests without digests.
    OSSL_LIB_CTX_set0_default(previous);
    OSSL_PROVIDER_unload(null);
    OSSL_LIB_CTX_free(noDigests);
    QVERIFY(!digest);
    QVERIFY(!matchesEmpty);
    QVERIFY(!matchesContent);
    // The process's own context is untouched.
    QCOMPARE(fileSha1(dir.filePath("file")), std::optional<QString>(sha1("runtime")));
}

void TestFileDigest::regularFileMatchesOnlyItsExactDigest_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("matches");

    // Both use seed 1, so "other content" is the digest of all but the last byte: 786432 of 786433
    // bytes.
    const QByteArray oneBlock = testContent(256 * 1024, 1, ContentKind::Noise);
    const QByteArray severalBlocks = testContent(3 * 256 * 1024 + 1, 1, ContentKind::Noise);
    QTest::newRow("empty file") << QByteArray() << sha1(QByteArray()) << true;
    QTest::newRow("small file") << QByteArray("runtime") << sha1("runtime") << true;
    QTest::newRow("exactly one block") << oneBlock << sha1(oneBlock) << true;
    QTest::newRow("several blocks and one byte") << severalBlocks << sha1(severalBlocks) << true;
    QTest::newRow("other content")
        << severalBlocks << sha1(severalBlocks.left(3 * 256 * 1024)) << false;
    // The comparison is exact: a change of case or a trailing blank is enough to fail.
    QTest::newRow("uppercase digest")
        << QByteArray("runtime") << sha1("runtime").toUpper() << false;
    QTest::newRow("digest with a blank") << QByteArray("runtime") << sha1("runtime") + ' ' << false;
    QTest::newRow("empty digest") << QByteArray("runtime") << QString() << false;
}

void TestFileDigest::regularFileMatchesOnlyItsExactDigest()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);
    QFETCH(bool, matches);

    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("file"), content));
    QCOMPARE(fileMatchesSha1(dir.filePath("file"), expected), matches);
}

void TestFileDigest::onlyRegularFilesMatch()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("folder"));
    // Both are tried against the empty-content digest, so nothing that reads as zero bytes passes
    // as an empty file.
    QVERIFY(!fileMatchesSha1(dir.filePath("folder"), sha1(QByteArray())));
    QVERIFY(!fileMatchesSha1(dir.filePath("missing"), sha1(QByteArray())));
#ifndef Q_OS_WIN
    QVERIFY(writeFile(dir.filePath("target"), "runtime"));
    QVERIFY(QFile::link(dir.filePath("target"), dir.filePath("link")));
    // The target matches first, so the link's refusal below comes from the link and not from the
    // content.
    QVERIFY(fileMatchesSha1(dir.filePath("target"), sha1("runtime")));
    // A link matches nothing, not even when what it leads to would.
    QVERIFY(!fileMatchesSha1(dir.filePath("link"), sha1("runtime")));
    // /dev/null reads as empty input: a device must not pass as an empty file.
    QVERIFY(!fileMatchesSha1(QStringLiteral("/dev/null"), sha1(QByteArray())));
#endif
}

void TestFileDigest::fifoIsNotOpened()
{
#ifdef Q_OS_WIN
    QSKIP("no FIFOs on Windows");
#else
    QTemporaryDir dir;
    const QByteArray fifo = QFile::encodeName(dir.filePath("launcher.jar"));
    QVERIFY(::mkfifo(fifo.constData(), 0600) == 0);
    // A check that opens the FIFO blocks until a writer comes; this one comes late and writes
    // content that matches, so such a check would answer true.
    std::thread lateWriter([fifo] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // POSIX makes a non-blocking write-only open fail when no reader holds the FIFO, so a
        // check that never opened it leaves this thread nothing to wait on.
        const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            (void)!::write(fd, "x", 1);
            ::close(fd);
        }
    });
    const bool matched = fileMatchesSha1(QString::fromLocal8Bit(fifo), sha1("x"));
    // The thread is joined before the verdict, because destroying a joinable std::thread calls
    // std::terminate when QVERIFY returns early.
    lateWriter.join();
    QVERIFY(!matched);
#endif
}

void TestFileDigest::linksBelowTheFolderNeverMatch_data()
{
    // Both link and target are relative to the test's folder; an empty link means no link is made.
    QTest::addColumn<QString>("link"); // made below the test's folder, when not empty
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("matches");

    // real/java/bin/java.exe is the runtime's own file; outside/ holds matching copies elsewhere.
    QTest::newRow("plain file") << ""
                                << ""
                                << "real/java"
                                << "bin/java.exe" << true;
    // A ".." that comes back inside the folder is not refused on its own.
    QTest::newRow("detour inside") << ""
                                   << ""
                                   << "real/java"
                                   << "bin/../bin/java.exe" << true;
    QTest::newRow("file is a link to a matching file elsewhere") << "real/java/bin/link.exe"
                                                                 << "outside/java.exe"
                                                                 << "real/java"
                                                                 << "bin/link.exe" << false;
    QTest::newRow("file is a link to the file beside it") << "real/java/bin/link.exe"
                                                          << "real/java/bin/java.exe"
                                                          << "real/java"
                                                          << "bin/link.exe" << false;
    QTest::newRow("first folder on the way is a link") << "real/java/linked"
                                                       << "outside"
                                                       << "real/java"
                                                       << "linked/bin/java.exe" << false;
    // lib leads to outside/bin, so lib/java.exe reaches a real matching file and is refused only
    // because its last folder is a link.
    QTest::newRow("last folder on the way is a link") << "real/java/lib"
                                                      << "outside/bin"
                                                      << "real/java"
                                                      << "lib/java.exe" << false;
    // What the user chose: the folder itself, or one above it, is a link.
    QTest::newRow("folder itself is a link") << "java-link"
                                             << "real/java"
                                             << "java-link"
                                             << "bin/java.exe" << true;
    // data-link leads to real, so the folder resolves to real/java and the file beneath it is
    // reached without a link.
    QTest::newRow("link above the folder") << "data-link"
                                           << "real"
                                           << "data-link/java"
                                           << "bin/java.exe" << true;
}

void TestFileDigest::linksBelowTheFolderNeverMatch()
{
#ifdef Q_OS_WIN
    QSKIP("links are made with POSIX calls here");
#endif
    QFETCH(QString, link);
    QFETCH(QString, target);
    QFETCH(QString, folder);
    QFETCH(QString, path);
    QFETCH(bool, matches);

    QTemporaryDir dir;
    // All three copies hold "runtime", so every link leads to matching content, and a refusal can
    // come only from the link.
    for (const char* name : {"real/java/bin/java.exe", "outside/java.exe", "outside/bin/java.exe"})
        QVERIFY(writeFile(dir.filePath(name), "runtime"));
    if (!link.isEmpty())
        QVERIFY(QFile::link(dir.filePath(target), dir.filePath(link)));

    QCOMPARE(fileMatchesSha1(dir.filePath(folder), path, sha1("runtime")), matches);
    // The one-argument digest and the match must agree: a digest exists exactly when the file
    // would match.
    QCOMPARE(fileSha1(dir.filePath(folder), path).has_value(), matches);
}

void TestFileDigest::executeBitGoesToTheFileItselfOnly()
{
#ifdef Q_OS_WIN
    QSKIP("no execute bits on Windows");
#else
    QTemporaryDir dir;
    const QString file = dir.filePath("java/bin/java.exe");
    const QString elsewhere = dir.filePath("elsewhere");
    QVERIFY(writeFile(file, "runtime"));
    QVERIFY(writeFile(elsewhere, "runtime"));
    // Worked case: 0640 with owner execute added becomes 0740.
    QVERIFY(::chmod(QFile::encodeName(file).constData(), 0640) == 0);
    QVERIFY(::chmod(QFile::encodeName(elsewhere).constData(), 0600) == 0);
    // The link and the linked folder give two ways to reach a file; both calls through them must
    // fail.
    QVERIFY(QFile::link(elsewhere, dir.filePath("java/bin/link.exe")));
    // linked/java.exe reaches the same file as bin/java.exe, yet is refused because a folder on
    // the way is a link.
    QVERIFY(QFile::link(dir.filePath("java/bin"), dir.filePath("java/linked")));

    QVERIFY(RegularFile(dir.filePath("java"), "bin/java.exe").addOwnerExecute());
    QVERIFY(!RegularFile(dir.filePath("java"), "bin/link.exe").addOwnerExecute());
    QVERIFY(!RegularFile(dir.filePath("java"), "linked/java.exe").addOwnerExecute());

    struct stat status;
    QVERIFY(::stat(QFile::encodeName(file).constData(), &status) == 0);
    // Masking with 07777 drops the file-type bits, leaving the permission, setuid, setgid and
    // sticky bits.
    QCOMPARE(status.st_mode & 07777, mode_t(0740));
    QVERIFY(::stat(QFile::encodeName(elsewhere).constData(), &status) == 0);
    // elsewhere keeps 0600: no refused call set a bit through the link.
    QCOMPARE(status.st_mode & 07777, mode_t(0600));
#endif
}

QTEST_GUILESS_MAIN(TestFileDigest)
#include "tst_filedigest.moc"
