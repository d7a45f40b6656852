/*
 * Tests how the writer picks a compression level. One test checks the per-suffix lookup in
 * ZipPrivate::compressionLevelForSuffix. The other checks what addFile does with a value outside
 * Zip::CompressionLevel: that entry fails with ZlibError, while the archive still closes and reads
 * back with only the earlier good entry.
 */
#include "unzip.h"
#include "zip.h"
#include "zip_p.h"
#include "testcontent.h"
#include "writertestsupport.h"
#include "ziptestsupport.h"
#include "zlibhelpers.h"

#include <QtTest>

// The writer: compression levels.
class TestZipLevels : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { pinTimeZoneToUtc(); }

    void suffixLevels_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<int>("level");
        // The expected level for each known suffix: 0 for archives and packages, 2 for media and
        // document formats, 9 for text and source files.
        const QList<QPair<int, QStringList>> lists = {
            {0,
             QStringList{"7z", "bin", "deb", "exe", "gz", "gz2", "jar", "rar", "rpm", "tar", "tgz",
                         "z", "zip"}},
            {2, QStringList{"asf",  "avi", "divx", "doc", "docx", "flv", "gif",  "iso",
                            "jpeg", "jpg", "mka",  "mkv", "mp3",  "mp4", "mpeg", "mpg",
                            "odt",  "ogg", "ogm",  "ra",  "rm",   "wma", "wmv"}},
            {9, QStringList{"asp", "bat", "c",    "conf", "cpp", "css", "csv", "cxx", "h",
                            "hpp", "htm", "html", "hxx",  "ini", "js",  "php", "pl",  "py",
                            "rtf", "sh",  "tsv",  "txt",  "vb",  "vbs", "xml", "xst"}}};
        // Every member of every list, so the binary search is checked at each position.
        for (const auto& list : lists) {
            for (const QString& suffix : list.second)
                QTest::newRow(qPrintable(suffix)) << suffix << list.first;
        }
        // Unknown suffixes fall back to level 5. The probes sit next to listed entries: "gz1" lies
        // between "gz" and "gz2", "xsu" follows "xst", and "zipx" and "zz" follow "zip". The edge
        // cases are an empty suffix, a compound "tar.gz" that is not split, and "ZIP", which shows
        // the match is case-sensitive.
        for (const char* other :
             {"", "0", "a", "tar.gz", "zz", "zipx", "ZIP", "xsu", "b", "gz1", "7"})
            QTest::newRow(qPrintable(QStringLiteral("other '%1'").arg(QLatin1String(other))))
                << QString::fromLatin1(other) << 5;
    }

    void suffixLevels()
    {
        QFETCH(QString, suffix);
        QFETCH(int, level);
        ZipPrivate* d = new ZipPrivate;
        QCOMPARE(d->compressionLevelForSuffix(suffix), level);
        delete d;
    }

    void unknownLevelIsZlibError()
    {
        QTemporaryDir tmp;
        const QString source = tmp.filePath(QStringLiteral("f.txt"));
        QVERIFY(writeFile(source, testContent(100, 4)));
        QBuffer buffer;
        Zip zip;
        QCOMPARE(zip.createArchive(&buffer), Zip::Ok);
        // Adding a good entry first shows that the later failure does not disturb what is already
        // written.
        QVERIFY(addGoodEntry(zip, tmp));
        // A value outside the enumeration reaches zlib unchanged, which refuses it.
        QTest::ignoreMessage(QtDebugMsg, "Could not initialize zlib for compression");
        QCOMPARE(zip.addFile(source, QString(), Zip::DropRoot, Zip::CompressionLevel(42)),
                 Zip::ZlibError);
        // The failed add leaves nothing behind: the archive closes normally and checks out against
        // the good entry alone.
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        checkBuffer(buffer.data(), goodEntry);
    }
};

QTEST_GUILESS_MAIN(TestZipLevels)
#include "tst_zip_levels.moc"
