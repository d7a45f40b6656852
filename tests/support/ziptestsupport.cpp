/*
 * Reads zip archives by means other than the library under test. parseArchive walks the end record
 * and the central directory straight from the bytes, and localHeaderOrder and entryData work on
 * the records it returns. checkWithReaders first reads an archive file with UnZip. Only if that
 * passes does it read the file again with Info-ZIP unzip and a Python zipfile script, both run
 * through runTool, and compare names, contents by SHA-1 and the archive comment.
 */
#include "ziptestsupport.h"

#include "testcontent.h"
#include "unzip.h"
#include "zipentry_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <algorithm>

// The result fills in step by step. When the end record is absent or cut, or a central record
// fails, the records read so far come back with valid still false.
ParsedArchive parseArchive(const QByteArray& archive)
{
    ParsedArchive parsed;
    const auto* bytes = reinterpret_cast<const unsigned char*>(archive.constData());
    const QByteArray endSignature("PK\x05\x06", 4);
    // lastIndexOf searches from the back, so the record taken is the last signature in the bytes.
    const int end = archive.lastIndexOf(endSignature);
    if (end < 0 || archive.size() - end < kEndRecordSize)
        return parsed;

    RecordCursor endRecord(bytes, archive.size(), end + EndRecordField::EntriesOnDisk);
    parsed.entriesOnDisk = endRecord.readUInt16();
    parsed.totalEntries = endRecord.readUInt16();
    parsed.directorySize = endRecord.readUInt32();
    parsed.directoryOffset = endRecord.readUInt32();
    // The comment length is the field after the directory offset. mid stops at the array's end, so
    // a length reaching past it yields only the bytes that are there.
    parsed.comment = archive.mid(end + kEndRecordSize, endRecord.readUInt16());

    qint64 at = parsed.directoryOffset;
    for (int i = 0; i < parsed.totalEntries; ++i) {
        // The cursor's limit is the end record's start, so no central record is read out of it. A
        // position past that is passed as -1 rather than as a position inside the bytes, and
        // record.ok() below decides.
        RecordCursor record(bytes, end, at > end ? -1 : int(at));
        const quint32 signature = record.readUInt32();
        CentralRecord r;
        record.skip(4); // versions made by and needed
        readEntryFields(record, &r);
        const int nameLength = record.readUInt16();
        const int extraLength = record.readUInt16();
        const int commentLength = record.readUInt16();
        record.skip(8); // disk number start, internal and external attributes
        r.localHeaderOffset = record.readUInt32();
        if (!record.ok() || signature != kCentralRecordSignature)
            return parsed;
        const QByteArray name = archive.mid(record.position(), nameLength);
        // Flag bit 0x800 selects UTF-8, otherwise Latin-1, which is the same rule the Python
        // script applies.
        r.name = r.flags() & 0x800 ? QString::fromUtf8(name) : QString::fromLatin1(name);
        parsed.records.append(r);
        // The next record follows the fixed part and the three variable parts. A record named
        // "a.txt" with no extra field or comment moves the position by kCentralRecordSize + 5.
        at += kCentralRecordSize + nameLength + extraLength + commentLength;
    }
    // The directory is sound only if the walk ends exactly where the end record starts.
    // directorySize is never compared.
    parsed.valid = at == end;
    return parsed;
}

QStringList localHeaderOrder(const ParsedArchive& parsed)
{
    QList<CentralRecord> records = parsed.records;
    std::sort(records.begin(), records.end(), [](const CentralRecord& a, const CentralRecord& b) {
        return a.localHeaderOffset < b.localHeaderOffset;
    });
    QStringList names;
    for (const CentralRecord& r : records)
        names.append(r.name);
    return names;
}

// The name and extra lengths come from the local header, not the central record, so a local extra
// field of another length still gives the right data start. The length taken is the central
// compressed size, and mid stops at the array's end.
QByteArray entryData(const QByteArray& archive, const CentralRecord& record)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(archive.constData());
    const int header = int(record.localHeaderOffset);
    const int start = header + kLocalHeaderSize
        + readUInt16LE(bytes, header + LocalHeaderField::NameLength)
        + readUInt16LE(bytes, header + LocalHeaderField::ExtraLength);
    return archive.mid(start, int(record.compressedSize));
}

namespace {

// Prints one line per entry: hex of the name in UTF-8, read as this library reads it (UTF-8
// when flagged, else Latin-1), then the SHA-1 of the content; last, "comment" and its hex.
const char* const kPythonReader = R"(
import sys, zipfile, hashlib, binascii
path, password = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(path) as z:
    if password:
        z.setpassword(password.encode('latin-1'))
    bad = z.testzip()
    if bad is not None:
        print('BAD', bad)
        sys.exit(2)
    for info in z.infolist():
        name = info.filename if info.flag_bits & 0x800 else info.filename.encode('cp437').decode('latin-1')
        print(binascii.hexlify(name.encode('utf-8')).decode(), hashlib.sha1(z.read(info)).hexdigest())
    print('comment', binascii.hexlify(z.comment).decode())
)";

// Both output channels are merged so a failure message shows everything the tool printed. The
// result is false when the process does not start or does not finish within two minutes, because
// waitForFinished then returns false. A crash gives exitCode -1.
bool runTool(const QString& program, const QStringList& args, QByteArray& output, int& exitCode)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForFinished(120000))
        return false;
    output = process.readAll();
    exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return true;
}

} // namespace

namespace {

// QCOMPARE and QVERIFY return from this helper on failure, not from the test, so the caller has to
// check QTest::currentTestFailed. fileList is compared with the map's sorted keys, so names must
// come back in that order. Names ending in '/' are directories and get no content check.
void checkWithOurReader(const QString& archivePath, const Contents& expected,
                        const QString& password, QString& comment)
{
    UnZip unzip;
    unzip.setPassword(password);
    QCOMPARE(unzip.openArchive(archivePath), UnZip::Ok);
    comment = unzip.archiveComment();
    QCOMPARE(unzip.fileList(), expected.keys());
    QCOMPARE(unzip.verifyArchive(), UnZip::Ok);
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
        if (it.key().endsWith(QLatin1Char('/')))
            continue;
        QBuffer content;
        QVERIFY(content.open(QIODevice::WriteOnly));
        QCOMPARE(unzip.extractFile(it.key(), &content), UnZip::Ok);
        QVERIFY2(content.data() == it.value(), qPrintable(it.key()));
    }
}

} // namespace

void checkWithReaders(const QString& archivePath, const Contents& expected, const QString& password,
                      bool withInfoZip)
{
    QString ourComment;
    checkWithOurReader(archivePath, expected, password, ourComment);
    // A failed comparison inside checkWithOurReader only left that helper; this check stops the
    // rest.
    if (QTest::currentTestFailed())
        return;

    QByteArray output;
    QByteArray pythonComment;
    int exitCode = -1;

    if (withInfoZip) {
        QStringList unzipArgs{QStringLiteral("-tq")};
        if (!password.isEmpty())
            unzipArgs << QStringLiteral("-P") << password;
        unzipArgs << archivePath;
        QVERIFY2(runTool(QStringLiteral("unzip"), unzipArgs, output, exitCode),
                 "unzip did not run");
        // Info-ZIP calls an archive without entries a warning (exit code 1).
        const bool emptyWarning =
            expected.isEmpty() && exitCode == 1 && output.contains("zipfile is empty");
        QVERIFY2(exitCode == 0 || emptyWarning, output.constData());
    }

    // The system interpreter starts faster than version-manager shims found first on PATH.
    const QString python = QFileInfo::exists(QStringLiteral("/usr/bin/python3"))
        ? QStringLiteral("/usr/bin/python3")
        : QStringLiteral("python3");
    // The password is passed even when empty. The script then sets none, because an empty string
    // is false in Python.
    QVERIFY2(
        runTool(python,
                {QStringLiteral("-c"), QString::fromLatin1(kPythonReader), archivePath, password},
                output, exitCode),
        "python3 did not run");
    QVERIFY2(exitCode == 0, output.constData());

    // Names arrive hex-encoded, so a name with spaces still splits into exactly two fields. Lines
    // of another shape, such as the blank last line, are passed over.
    QMap<QString, QByteArray> seen;
    for (const QByteArray& line : output.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(' ');
        if (fields.size() != 2)
            continue;
        // "comment" holds letters that are not hex digits, so no encoded name can be mistaken for
        // it.
        if (fields[0] == "comment")
            pythonComment = QByteArray::fromHex(fields[1]);
        else
            seen.insert(QString::fromUtf8(QByteArray::fromHex(fields[0])), fields[1]);
    }
    QMap<QString, QByteArray> wanted;
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it)
        wanted.insert(it.key(), sha1(it.value()).toLatin1());
    QCOMPARE(seen.keys(), wanted.keys());
    QCOMPARE(seen, wanted);
    // Python prints the comment's raw bytes, decoded here as UTF-8 to match the string our reader
    // gave.
    QCOMPARE(QString::fromUtf8(pythonComment), ourComment);
}
