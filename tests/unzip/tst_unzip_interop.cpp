// Archives written at test time by Info-ZIP zip and Python's zipfile, extracted
// and compared byte for byte with their sources.

#include "unzip.h"
#include "archivebuilder.h"
#include "debuglines.h"
#include "testcontent.h"

#include <QBuffer>
#include <QtTest>

namespace {

// The Python writer, saved as writer.py. Its arguments are the mode, the source folder and the
// output file; names under each folder are sorted to give a stable order. In 'stream' mode the
// file is wrapped in an object that offers only write and flush, so zipfile cannot seek back and
// must put sizes after each entry's data.
const char* const kPythonWriter = R"(
import os, sys, zipfile
mode, src, out = sys.argv[1:4]

class Unseekable:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()

method = zipfile.ZIP_STORED if mode == 'stored' else zipfile.ZIP_DEFLATED
with open(out, 'wb') as raw:
    target = Unseekable(raw) if mode == 'stream' else raw
    with zipfile.ZipFile(target, 'w', method) as z:
        for root, dirs, files in os.walk(src):
            for name in sorted(dirs) + sorted(files):
                path = os.path.join(root, name)
                z.write(path, os.path.relpath(path, src))
)";

// Builds the tree every writer packs: nested and empty folders, an empty file, a 700000-byte file,
// a small text and an executable script. Returns false at the first step that fails.
bool writeSourceTree(const QString& root)
{
    QDir dir(root);
    if (!dir.mkpath("sub/dir") || !dir.mkpath("emptydir"))
        return false;
    const QList<QPair<QString, QByteArray>> files{
        {"small.txt", "hello, archive\n"},
        {"empty", QByteArray()},
        {"big.bin", testContent(700000, 1, ContentKind::Mixed)},
        {"sub/dir/deep.txt", testContent(5000, 2, ContentKind::Mixed)},
    };
    for (const auto& f : files) {
        QFile file(dir.filePath(f.first));
        if (!file.open(QIODevice::WriteOnly) || file.write(f.second) != f.second.size())
            return false;
    }
    // A program: both writers record its mode, as made on a Unix host.
    QFile tool(dir.filePath("tool.sh"));
    return tool.open(QIODevice::WriteOnly) && tool.write("#!/bin/sh\necho tool\n") > 0
        && tool.setPermissions(tool.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                               | QFileDevice::ExeOther);
}

// Runs a shell command line in `dir`; empty on success, else what went wrong.
QString run(const QString& dir, const QString& command)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    // The system's tools first, as installed by the test set-up.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", "/usr/bin:/bin:" + env.value("PATH"));
    p.setProcessEnvironment(env);
    p.start("/bin/sh", {"-c", command});
    // Waits up to 120 seconds. A timeout, a crash or a non-zero exit code returns the command
    // together with its standard error.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return command + ": " + QString::fromLocal8Bit(p.readAllStandardError());
    return QString();
}

} // namespace

class TestUnZipInterop : public QObject
{
    Q_OBJECT

private slots:
    void extractsThirdPartyArchives_data();
    void extractsThirdPartyArchives();
    void zip64EntryIsPassedOver();
    void utf8NamesFromPython();
};

void TestUnZipInterop::extractsThirdPartyArchives_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("password");

    // -0 stores, -9 deflates and -P sets the password.
    QTest::newRow("zip stored") << "cd src && zip -q -r -0 ../a.zip ." << QString();
    QTest::newRow("zip deflated") << "cd src && zip -q -r -9 ../a.zip ." << QString();
    QTest::newRow("zip password") << "cd src && zip -q -r -P secret ../a.zip ."
                                  << "secret";
    // With '-' as the archive, zip writes to standard output; piping it through cat gives zip an
    // output it cannot seek in.
    QTest::newRow("zip into a pipe")
        << "cd src && zip -q -r -fz- - . | cat > ../a.zip" << QString();
    QTest::newRow("zip into a pipe, password")
        << "cd src && zip -q -r -fz- -P pw - . | cat > ../a.zip"
        << "pw";
    QTest::newRow("python stored") << "python3 writer.py stored src a.zip" << QString();
    QTest::newRow("python deflated") << "python3 writer.py deflated src a.zip" << QString();
    QTest::newRow("python unseekable stream") << "python3 writer.py stream src a.zip" << QString();
}

void TestUnZipInterop::extractsThirdPartyArchives()
{
    QFETCH(QString, command);
    QFETCH(QString, password);

    QTemporaryDir tmp;
    QVERIFY(writeSourceTree(tmp.filePath("src")));
    QFile script(tmp.filePath("writer.py"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(kPythonWriter);
    script.close();
    const QString failure = run(tmp.path(), command);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    UnZip zip;
    zip.setPassword(password);
    QCOMPARE(zip.openArchive(tmp.filePath("a.zip")), UnZip::Ok);
    QVERIFY(zip.contains("big.bin"));
    QCOMPARE(zip.verifyArchive(), UnZip::Ok);
    QCOMPARE(zip.extractAll(tmp.filePath("out"), UnZip::ExtractPaths), UnZip::Ok);

    // The source tree is the reference: every file and folder, the empty ones included, has to
    // reappear in out with the same relative path.
    const QStringList expected = treeOf(tmp.filePath("src"));
    QCOMPARE(treeOf(tmp.filePath("out")), expected);
    // The executable bit the writers record is restored for tool.sh and not added to the plain
    // text file.
    QVERIFY(QFileInfo(tmp.filePath("out/tool.sh")).isExecutable());
    QVERIFY(!QFileInfo(tmp.filePath("out/small.txt")).isExecutable());
    for (const QString& name : expected) {
        const QFileInfo source(tmp.filePath("src/" + name));
        if (source.isFile())
            QVERIFY2(readFile(source.filePath()) == readFile(tmp.filePath("out/" + name)),
                     qPrintable(name));
    }

    if (!password.isEmpty()) {
        // The encryption header is random: one wrong password in 256 passes its check
        // byte, and then only the CRC refuses the data. An empty entry has no CRC to fail,
        // so only entries with data are asked; none may come out with a wrong password.
        zip.setPassword("wrong");
        for (const QString& name : expected) {
            const QFileInfo source(tmp.filePath("src/" + name));
            if (!source.isFile() || source.size() == 0)
                continue;
            QBuffer out;
            QVERIFY(out.open(QIODevice::WriteOnly));
            // Both checks must hold: the call must not return Ok, and the bytes written must not
            // equal the source.
            QVERIFY2(zip.extractFile(name, &out) != UnZip::Ok, qPrintable(name));
            QVERIFY2(out.data() != readFile(source.filePath()), qPrintable(name));
        }
    }
}

void TestUnZipInterop::zip64EntryIsPassedOver()
{
    // Input from a pipe is stored as a Zip64 entry (version needed 4.5) under the name "-".
    QTemporaryDir tmp;
    QVERIFY(writeSourceTree(tmp.filePath("src")));
    const QString failure =
        run(tmp.path(), "cd src && zip -q ../a.zip small.txt && echo streamed | zip -q ../a.zip -");
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    UnZip zip;
    DebugLines debug;
    QCOMPARE(zip.openArchive(tmp.filePath("a.zip")), UnZip::Ok);
    // The Zip64 entry is passed over while opening, with one debug line, and is left out of
    // fileList; extracting the remaining entry still succeeds.
    QCOMPARE(debug.lines, QStringList{"\"Unsupported PKZip version (4.5). Skipping file: -\""});
    QCOMPARE(zip.fileList(), QStringList{"small.txt"});
    QCOMPARE(zip.extractAll(tmp.filePath("out")), UnZip::Ok);
    QCOMPARE(readFile(tmp.filePath("out/small.txt")), QByteArray("hello, archive\n"));
}

void TestUnZipInterop::utf8NamesFromPython()
{
    // Python's zipfile stores names that ASCII cannot hold in UTF-8, with bit 11 set.
    QTemporaryDir tmp;
    const QString failure = run(tmp.path(),
                                "python3 -c \"import zipfile; z = zipfile.ZipFile('a.zip', 'w'); "
                                "z.writestr('caf\\u00e9/na\\u00efve.txt', 'accents'); z.close()\"");
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    UnZip zip;
    QCOMPARE(zip.openArchive(tmp.filePath("a.zip")), UnZip::Ok);
    // fileList must return exactly this decoded name, and the extracted file must carry it on
    // disk.
    const QString name = QString::fromUtf8("caf\xc3\xa9/na\xc3\xafve.txt");
    QCOMPARE(zip.fileList(), QStringList{name});
    QCOMPARE(zip.extractAll(tmp.filePath("out")), UnZip::Ok);
    QCOMPARE(readFile(tmp.filePath("out/" + name)), QByteArray("accents"));
}

QTEST_GUILESS_MAIN(TestUnZipInterop)
#include "tst_unzip_interop.moc"
