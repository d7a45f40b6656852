/*
 * Table-driven test of isPathConfined, which decides whether an extraction path stays under the
 * target "/d/java". Rows vary whether the entry is a directory and whether Windows path rules
 * apply.
 */
#include "zippaths.h"

#include <QtTest>

class TestZipPaths : public QObject
{
    Q_OBJECT

private slots:
    void confinementRule_data();
    void confinementRule();
};

void TestZipPaths::confinementRule_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("directory");
    QTest::addColumn<bool>("windows");
    QTest::addColumn<bool>("confined");

    const QString t = "/d/java";
    QTest::newRow("file inside") << t + "/a/b" << false << false << true;
    // A file may not be the target itself, while a directory entry that resolves to the target is
    // allowed.
    QTest::newRow("file is the target") << t << false << false << false;
    QTest::newRow("directory is the target") << t + "/." << true << false << true;
    QTest::newRow("parent") << t + "/.." << true << false << false;
    // Confinement follows whole path components: "/d/java2" shares the text prefix but lies
    // outside.
    QTest::newRow("sibling prefix") << "/d/java2/x" << false << false << false;
    QTest::newRow("sibling prefix via ..") << t + "/../java2/x" << false << false << false;
    QTest::newRow("double slash") << t + "//c.txt" << false << false << true;
    // A relative path is refused even though it names the same place.
    QTest::newRow("relative path") << "d/java/x" << false << false << false;
    // Natively ".. " is an ordinary name. Under Windows rules the rows expect ".. " and "..." to
    // act as the parent, while "a.." stays inside.
    QTest::newRow("dot-space native stays") << t + "/.. /x" << false << false << true;
    QTest::newRow("dot-space on windows climbs") << t + "/.. /x" << false << true << false;
    QTest::newRow("dot-dot-dot on windows climbs") << t + "/.../x" << false << true << false;
    QTest::newRow("trailing dots on windows") << t + "/a../x" << false << true << true;
    // A backslash is part of a name natively but a separator under Windows rules. "a\..\..\x"
    // climbs out, while "a\..\x" ends inside.
    QTest::newRow("backslash native is a name") << t + "/..\\x" << false << false << true;
    QTest::newRow("backslash on windows climbs") << t + "/a\\..\\..\\x" << false << true << false;
    QTest::newRow("backslash on windows inside") << t + "/a\\..\\x" << false << true << true;
    // Under Windows rules the target's own trailing dot is disregarded as well.
    QTest::newRow("target with trailing dot on windows") << "/d/java./x" << false << true << true;
    // Any NUL refuses the path. The last row shows why: cut at the NUL, "/d/java/.." would climb
    // out of the target.
    const QString nul(QChar(0));
    QTest::newRow("NUL in the name") << t + "/x" + nul + "y" << false << false << false;
    QTest::newRow("NUL in a folder on windows") << t + "/a" + nul + "/x" << false << true << false;
    QTest::newRow("NUL climbing when cut") << t + "/.." + nul + "x/y" << true << false << false;
}

void TestZipPaths::confinementRule()
{
    QFETCH(QString, path);
    QFETCH(bool, directory);
    QFETCH(bool, windows);
    QFETCH(bool, confined);
    QCOMPARE(isPathConfined(path, "/d/java", directory, windows), confined);
}

QTEST_GUILESS_MAIN(TestZipPaths)
#include "tst_zippaths.moc"
