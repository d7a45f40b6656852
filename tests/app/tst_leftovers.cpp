// What the cleanup of a killed copy's temporary files removes from the data folder, and what it
// leaves: the user's files, names that only look alike, and whatever lies behind a link.
#include "leftovers.h"
#include "testfiles.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Each kind is made differently by plant(); Folder, Fifo and the two link kinds put something
// other than a regular file under a temporary's name.
enum class Kind { File, Folder, Fifo, LinkToFile, LinkToFolder };

// One thing in place before the cleanup, by path relative to the data folder ("../outside/..."
// lies beside it), and whether the cleanup removes it.
struct Planted
{
    QString path;
    Kind kind;
    // True when the row expects removeLeftovers to delete the entry; the test adds these up to get
    // the return value it expects.
    bool goes;
};

using Plantings = QList<Planted>;

// What links lead to, outside the data folder.
const QString kOutsideFolder = QStringLiteral("../outside");
// Named like an unpack temporary, so a cleanup that followed a link out of the data folder would
// find it; every row that plants it expects it to stay.
const QString kOutsideFile = QStringLiteral("../outside/.1a2b3c4d.part");

Planted going(const QString& path)
{
    return {path, Kind::File, true};
}

// Kind defaults to File; rows pass Folder, Fifo or a link kind to put another kind of entry under
// a temporary's name.
Planted staying(const QString& path, Kind kind = Kind::File)
{
    return {path, kind, false};
}

} // namespace

// Registers Planted so that QList<Planted> can serve as a QTest data column.
Q_DECLARE_METATYPE(Planted)

class TestLeftovers : public QObject
{
    Q_OBJECT

private slots:
    void onlyTheProgramsTemporariesGo_data();
    void onlyTheProgramsTemporariesGo();

private:
    bool plant(const QString& dataDir, const Planted& planted) const;
};

void TestLeftovers::onlyTheProgramsTemporariesGo_data()
{
    QTest::addColumn<Plantings>("plantings");

    // Download temporaries sit directly in the data folder: java.zip or launcher.jar, a dot, eight
    // lowercase hex digits, then .part.
    QTest::newRow("download temporaries")
        << Plantings{going("java.zip.1a2b3c4d.part"), going("launcher.jar.0badf00d.part")};
    // Unpack temporaries are a dot, eight lowercase hex digits and .part, at any depth below java.
    QTest::newRow("unpack temporaries below java")
        << Plantings{going("java/.1a2b3c4d.part"), going("java/lib/security/.deadbeef.part"),
                     going("java/bin/.00000000.part")};
    // Four of the user's files stay and one temporary goes, so removeLeftovers must return 1 here.
    QTest::newRow("user's files") << Plantings{
        staying("launcher.jar.backup"), staying("java.zip.backup"), staying("java/lib/notes.txt"),
        staying("screenshots/2024-01-01.png"), going("java.zip.01234567.part")};
    // What the download's temporary was called before it had a name of its own: six letters,
    // indistinguishable from a user's file.
    QTest::newRow("letters-only suffix")
        << Plantings{staying("java.zip.aBcDeF"), staying("launcher.jar.XyZabc")};
    // Both seven and nine digits stay, so the count of digits must be exactly eight.
    QTest::newRow("seven digits") << Plantings{staying("java/.1234567.part"),
                                               staying("java.zip.1234567.part")};
    QTest::newRow("nine digits") << Plantings{staying("java/.123456789.part"),
                                              staying("launcher.jar.123456789.part")};
    // A 'g' here, and uppercase A to D in the next row, both fall outside 0-9a-f.
    QTest::newRow("a letter past f")
        << Plantings{staying("java/.1234567g.part"), staying("java.zip.1234567g.part")};
    QTest::newRow("uppercase hex")
        << Plantings{staying("java/.1A2B3C4D.part"), staying("java.zip.1A2B3C4D.part")};
    // Any text before or after the pattern keeps the entry: the whole name has to match.
    QTest::newRow("more around the name")
        << Plantings{staying("java/.1a2b3c4d.part.old"), staying("java/x.1a2b3c4d.part"),
                     staying("java/.1a2b3c4d.partial"), staying("xjava.zip.1a2b3c4d.part"),
                     staying("launcher.jar.1a2b3c4d.part~")};
    // The download pattern holds only for java.zip and launcher.jar, and only directly in the data
    // folder.
    QTest::newRow("download pattern of another name or place")
        << Plantings{staying("other.zip.1a2b3c4d.part"), staying("java/java.zip.1a2b3c4d.part"),
                     staying("screenshots/launcher.jar.1a2b3c4d.part")};
    // The unpack pattern holds only below java.
    QTest::newRow("unpack pattern outside java")
        << Plantings{staying(".1a2b3c4d.part"), staying("screenshots/.1a2b3c4d.part")};
    // Folders and FIFOs under matching names stay, along with whatever is inside them.
    QTest::newRow("folders named like temporaries")
        << Plantings{staying("java/.1a2b3c4d.part", Kind::Folder),
                     staying("java.zip.1a2b3c4d.part", Kind::Folder)};
    QTest::newRow("FIFOs named like temporaries")
        << Plantings{staying("java/.1a2b3c4d.part", Kind::Fifo),
                     staying("launcher.jar.1a2b3c4d.part", Kind::Fifo)};
    // A link under a matching name stays, and so does the outside file it leads to.
    QTest::newRow("links named like temporaries")
        << Plantings{staying(kOutsideFile), staying("java/.5a5a5a5a.part", Kind::LinkToFile),
                     staying("java.zip.5a5a5a5a.part", Kind::LinkToFile)};
    // The temporary in the real java/lib goes, while the link beside it and the outside file
    // reachable through that link stay, so the cleanup does not walk into linked folders.
    QTest::newRow("temporary reached only through a link to an outside folder")
        << Plantings{staying(kOutsideFile), staying("java/lib/elsewhere", Kind::LinkToFolder),
                     going("java/lib/.2b2b2b2b.part")};
    // With java itself a link to the outside folder, the outside file named like an unpack
    // temporary stays, while the top-level download temporary still goes.
    QTest::newRow("java itself a link to an outside folder")
        << Plantings{staying(kOutsideFile), staying("java", Kind::LinkToFolder),
                     going("launcher.jar.3c3c3c3c.part")};
}

// Links lead to kOutsideFile or its folder, which their rows plant first.
bool TestLeftovers::plant(const QString& dataDir, const Planted& planted) const
{
    // dataDir ends in a slash, so cleaning turns "<root>/Korvane/../outside/x" into
    // "<root>/outside/x", a sibling of the data folder.
    const QString path = QDir::cleanPath(dataDir + planted.path);
    // Parent folders are made first, because mkfifo and symlink creation need them to exist
    // already.
    QDir().mkpath(QFileInfo(path).absolutePath());
    switch (planted.kind) {
    case Kind::File:
        return writeFile(path, "planted");
    case Kind::Folder:
        return writeFile(path + "/inside", "in a folder");
    case Kind::Fifo:
        // Mode 0600 gives the owner read and write; mkfifo returns 0 on success.
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    case Kind::LinkToFile:
        // Links get absolute, cleaned targets, so they resolve the same way from any depth.
        return QFile::link(QDir::cleanPath(dataDir + kOutsideFile), path);
    case Kind::LinkToFolder:
        return QFile::link(QDir::cleanPath(dataDir + kOutsideFolder), path);
    }
    // Reached only if kind holds a value outside the enum.
    return false;
}

void TestLeftovers::onlyTheProgramsTemporariesGo()
{
    QFETCH(Plantings, plantings);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    // The data folder sits one level inside the temporary root, which leaves room for the outside
    // folder beside it.
    const QString dataDir = root.path() + QStringLiteral("/Korvane/");
    int going = 0;
    for (const Planted& planted : plantings) {
        QVERIFY2(plant(dataDir, planted), qPrintable(planted.path));
        going += planted.goes ? 1 : 0;
    }

    // removeLeftovers returns the number of entries it removed, which must equal the number of
    // plantings marked goes.
    QCOMPARE(removeLeftovers(dataDir), going);
    for (const Planted& planted : plantings) {
        const QFileInfo info(QDir::cleanPath(dataDir + planted.path));
        // exists() follows links, so it is false for a dangling link, while isSymLink() still sees
        // it; either of the two means the entry is still there.
        QVERIFY2((info.exists() || info.isSymLink()) != planted.goes, qPrintable(planted.path));
    }
}

// Nothing here needs a GUI, so a core application is enough.
QTEST_GUILESS_MAIN(TestLeftovers)
#include "tst_leftovers.moc"
