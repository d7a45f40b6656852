// The description without a window: what a reply's body gives, what it refuses, and the check of
// the runtime's files against its list.
#include "description.h"
#include "roadfixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace roadfixture;

namespace {

// This is the baseline that every refused row edits one member of. It has one runtime file plus
// archive and launcher digests.
QByteArray validDescription()
{
    return description({{"bin/java.exe", sha1("java")}}, sha1("zip"), sha1("jar"));
}

// The valid description with one member, named by its path ("launcher.hash"), set to value, or
// removed when value is undefined.
QByteArray descriptionWith(const QString& member, const QJsonValue& value)
{
    QJsonObject root = QJsonDocument::fromJson(validDescription()).object();
    // The split is at the first dot only. "files.lib/rt.jar" gives outer "files" and inner
    // "lib/rt.jar", while "launcher" leaves inner empty and addresses the top-level member.
    const QString outer = member.section('.', 0, 0);
    const QString inner = member.section('.', 1);
    QJsonValue changed = value;
    if (!inner.isEmpty()) {
        QJsonObject object = root.value(outer).toObject();
        if (value.isUndefined())
            object.remove(inner);
        else
            object.insert(inner, value);
        // The edited nested object replaces the outer member whole.
        changed = object;
    }
    if (changed.isUndefined())
        root.remove(outer);
    else
        root.insert(outer, changed);
    return QJsonDocument(root).toJson();
}

} // namespace

class TestDescription : public QObject
{
    Q_OBJECT

private slots:
    void bodyGivesEveryMember_data();
    void bodyGivesEveryMember();
    void bodyThatIsNoDescriptionIsRefused_data();
    void bodyThatIsNoDescriptionIsRefused();
    void keysOutsideTheRuntimeNeverMatch_data();
    void keysOutsideTheRuntimeNeverMatch();
    void listCheckNamesFirstWrongFileInKeyOrder();
    void emptyListMatches();
};

void TestDescription::bodyGivesEveryMember_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("launcherHash");
    QTest::addColumn<QString>("launcherUrl");
    QTest::addColumn<QString>("archiveHash");
    QTest::addColumn<QString>("archiveUrl");
    QTest::addColumn<QVariantMap>("files");

    const QString launcherUrl = downloadUrl("launcher.jar");
    const QString archiveUrl = downloadUrl("java.zip");
    const QVariantMap runtime{{"bin/java.exe", sha1("java")}, {"lib/rt.jar", sha1("rt")}};

    QTest::newRow("files and archive")
        << description(runtime, sha1("zip"), sha1("jar")) << sha1("jar") << launcherUrl
        << sha1("zip") << archiveUrl << runtime;
    // A leading UTF-8 byte-order mark must be skipped. An empty archive digest reads back as an
    // empty text, while the archive address is still the fixture's.
    QTest::newRow("UTF-8 byte-order mark")
        << "\xEF\xBB\xBF" + description({}, "", sha1("jar")) << sha1("jar") << launcherUrl << ""
        << archiveUrl << QVariantMap();
    // Unknown members and sizes that are null or not numbers must be ignored. Empty digests and
    // addresses are accepted as empty texts.
    QTest::newRow("other members, odd sizes and empty texts")
        << "{\"files\": {}, \"archive\": {\"hash\": \"\", \"url\": \"\", "
           "\"size\": \"big\"}, \"launcher\": {\"hash\": \"ab\", \"url\": \""
            + launcherUrl.toUtf8() + "\", \"size\": null}, \"other\": 5}"
        << "ab" << launcherUrl << ""
        << "" << QVariantMap();
}

void TestDescription::bodyGivesEveryMember()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, launcherHash);
    QFETCH(QString, launcherUrl);
    QFETCH(QString, archiveHash);
    QFETCH(QString, archiveUrl);
    QFETCH(QVariantMap, files);

    // An empty optional means the body was refused.
    const std::optional<Description> parsed = parseDescription(body);
    QVERIFY(parsed);
    QCOMPARE(parsed->launcherHash, launcherHash);
    QCOMPARE(parsed->launcherUrl, launcherUrl);
    QCOMPARE(parsed->archiveHash, archiveHash);
    QCOMPARE(parsed->archiveUrl, archiveUrl);
    QCOMPARE(parsed->javaFiles, files);
}

void TestDescription::bodyThatIsNoDescriptionIsRefused_data()
{
    QTest::addColumn<QByteArray>("body");

    const QByteArray valid = validDescription();
    const QString text = QString::fromUtf8(valid);
    // The text's UTF-16 code units in host byte order, behind a little-endian byte-order mark.
    const QByteArray utf16 =
        "\xFF\xFE" + QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    // An undefined value makes descriptionWith drop the member instead of setting it.
    const QJsonValue removed(QJsonValue::Undefined);

    QTest::newRow("empty body") << QByteArray();
    QTest::newRow("not JSON") << QByteArray("launcher: yes {");
    // A sign-in page that a network can serve in place of the file.
    QTest::newRow("HTML page") << QByteArray(
        "<!DOCTYPE html>\n<html><head><title>Sign in to the network</title></head>"
        "<body><form action=\"/login\">Accept the terms</form></body></html>\n");
    QTest::newRow("top-level array") << "[" + valid + "]";
    QTest::newRow("UTF-16") << utf16;
    // One extra brace after a complete object must be refused, not ignored.
    QTest::newRow("trailing garbage") << valid + "}";
    QTest::newRow("no files") << descriptionWith("files", removed);
    QTest::newRow("files as array") << descriptionWith("files", QJsonArray{"bin/java.exe"});
    // The digest of bin/java.exe is replaced by a number; each row below swaps in another non-text
    // type.
    QTest::newRow("number in files") << descriptionWith("files.bin/java.exe", 1234);
    QTest::newRow("null in files") << descriptionWith("files.bin/java.exe", QJsonValue::Null);
    QTest::newRow("object in files")
        << descriptionWith("files.bin/java.exe", QJsonObject{{"hash", sha1("java")}});
    QTest::newRow("array in files")
        << descriptionWith("files.bin/java.exe", QJsonArray{sha1("java")});
    QTest::newRow("bool in files") << descriptionWith("files.bin/java.exe", true);
    QTest::newRow("no launcher") << descriptionWith("launcher", removed);
    QTest::newRow("archive as text") << descriptionWith("archive", downloadUrl("java.zip"));
    QTest::newRow("number digest") << descriptionWith("launcher.hash", 1234);
    QTest::newRow("null digest") << descriptionWith("archive.hash", QJsonValue::Null);
    QTest::newRow("array address")
        << descriptionWith("archive.url", QJsonArray{downloadUrl("java.zip")});
    QTest::newRow("no address") << descriptionWith("launcher.url", removed);
}

void TestDescription::bodyThatIsNoDescriptionIsRefused()
{
    QFETCH(QByteArray, body);

    // The baseline is checked first, so a refusal cannot come from a broken fixture.
    QVERIFY(parseDescription(validDescription()));
    QVERIFY(!parseDescription(body));
}

void TestDescription::keysOutsideTheRuntimeNeverMatch_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("file"); // where the matching content lies, in the data folder
    QTest::addColumn<bool>("matches");

    QTest::newRow("parent folder") << "../launcher.jar"
                                   << "launcher.jar" << false;
    QTest::newRow("climbs past a folder") << "bin/../../launcher.jar"
                                          << "launcher.jar" << false;
    QTest::newRow("backslashes") << "bin\\..\\..\\launcher.jar"
                                 << "launcher.jar" << false;
    QTest::newRow("dots only") << ".../launcher.jar"
                               << "launcher.jar" << false;
    // The test replaces this key with the real file's absolute path, whose content does match, so
    // only the refusal of the key can make it fail.
    QTest::newRow("absolute") << "/launcher.jar"
                              << "launcher.jar" << false;
    QTest::newRow("drive") << "C:/launcher.jar"
                           << "launcher.jar" << false;
    // A detour that stays inside is the file it names.
    QTest::newRow("detour inside") << "lib/../lib/modules"
                                   << "java/lib/modules" << true;
}

void TestDescription::keysOutsideTheRuntimeNeverMatch()
{
    QFETCH(QString, key);
    QFETCH(QString, file);
    QFETCH(bool, matches);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString dataDir = dir.path() + "/";
    QVERIFY(writeFile(dataDir + file, "content"));
    // Folders to climb from, so that the file system itself would resolve the climb.
    QVERIFY(writeFile(dataDir + "java/bin/other", "other"));
    // Absolute keys name the matching file itself.
    const QString listed = key.startsWith('/') ? dataDir + file : key;

    QCOMPARE(staysInsideRuntime(listed), matches);
    const QString wrong = firstMismatchingFile(dataDir + "java/", {{listed, sha1("content")}});
    // A refused key is reported as the runtime folder joined with the key. For "../launcher.jar"
    // that is java/../launcher.jar, which resolves to the file with the matching content, so the
    // expected mismatch can only come from refusing the key.
    QCOMPARE(wrong, matches ? QString() : dataDir + "java/" + listed);
}

void TestDescription::listCheckNamesFirstWrongFileInKeyOrder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString runtimeDir = dir.path() + "/java/";
    QVERIFY(writeFile(runtimeDir + "bin/b", "wrong content"));
    QVERIFY(writeFile(runtimeDir + "lib/z", "z"));
    // QVariantMap orders keys, so the check visits bin/b, bin/c and lib/z in that order, whatever
    // the insertion order.
    QVariantMap runtime{{"lib/z", sha1("z")}, {"bin/b", sha1("b")}, {"bin/c", sha1("c")}};

    // bin/b, with wrong content, is named ahead of the missing bin/c.
    QCOMPARE(firstMismatchingFile(runtimeDir, runtime), runtimeDir + "bin/b");
    QVERIFY(writeFile(runtimeDir + "bin/b", "b"));
    // Once bin/b matches, the missing bin/c is named, so a missing file counts as a mismatch.
    QCOMPARE(firstMismatchingFile(runtimeDir, runtime), runtimeDir + "bin/c");
    QVERIFY(writeFile(runtimeDir + "bin/c", "c"));
    QCOMPARE(firstMismatchingFile(runtimeDir, runtime), QString());
}

void TestDescription::emptyListMatches()
{
    // With nothing listed the result is a null string, even for a runtime folder that does not
    // exist.
    QVERIFY(firstMismatchingFile(QStringLiteral("/nonexistent/java/"), QVariantMap()).isNull());
}

// This runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestDescription)
#include "tst_description.moc"
