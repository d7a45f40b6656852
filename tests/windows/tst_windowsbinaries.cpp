// The Windows programs as files: static (only system DLLs imported), with the icon group, GUI
// subsystem, and built for the machine their folder names; their zip library with SSE2.
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace {

// DLLs every Windows installation has; anything else would have to be shipped beside the program.
const QSet<QString> systemDlls{
    "advapi32.dll", "comdlg32.dll", "crypt32.dll",  "dnsapi.dll",   "dwmapi.dll",
    "gdi32.dll",    "imm32.dll",    "iphlpapi.dll", "kernel32.dll", "msvcrt.dll",
    "netapi32.dll", "ole32.dll",    "oleaut32.dll", "secur32.dll",  "shell32.dll",
    "shlwapi.dll",  "user32.dll",   "userenv.dll",  "uxtheme.dll",  "version.dll",
    "winmm.dll",    "ws2_32.dll",   "wtsapi32.dll", "mpr.dll",      "bcrypt.dll",
};

// Waits up to 60 s and returns standard output in the local 8-bit encoding; a timeout or a nonzero
// exit code gives an empty string, which each caller checks so that a missing tool or program
// fails naming the path.
QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QString();
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// For example, "x86_64" gives "x86_64-w64-mingw32-objdump", the MinGW cross tool for that
// architecture.
QString objdump(const QString& arch)
{
    return arch + QStringLiteral("-w64-mingw32-objdump");
}

QString programOf(const QString& arch)
{
    return QStringLiteral(KORVANE_WINDOWS_BUILD_DIR "/") + arch
        + QStringLiteral("/app/KorvaneLauncher.exe");
}

// Collects capture group 1 of every match; MultilineOption lets ^ anchor at each line start, so
// "^\\s*DLL Name: (\\S+)" yields one entry per import line. Empty text gives an empty list.
QStringList matches(const QString& text, const QString& pattern)
{
    QStringList found;
    QRegularExpressionMatchIterator it =
        QRegularExpression(pattern, QRegularExpression::MultilineOption).globalMatch(text);
    while (it.hasNext())
        found << it.next().captured(1);
    return found;
}

} // namespace

class WindowsBinariesTest : public QObject
{
    Q_OBJECT

private slots:
    void importsOnlySystemDlls_data() { addPrograms(); }
    void importsOnlySystemDlls();
    void carriesTheIconGroup_data() { addPrograms(); }
    void carriesTheIconGroup();
    void isGuiProgramForItsMachine_data() { addPrograms(); }
    void isGuiProgramForItsMachine();
    void zipLibraryHasItsVectorCode_data() { addPrograms(); }
    void zipLibraryHasItsVectorCode();

private:
    static void addPrograms();
};

// Each test's data: one row per architecture, carrying the file format name its PE header must
// show, so every test runs once for i686 and once for x86_64.
void WindowsBinariesTest::addPrograms()
{
    QTest::addColumn<QString>("arch");
    QTest::addColumn<QString>("format");
    QTest::newRow("i686") << QStringLiteral("i686") << QStringLiteral("pei-i386");
    QTest::newRow("x86_64") << QStringLiteral("x86_64") << QStringLiteral("pei-x86-64");
}

void WindowsBinariesTest::importsOnlySystemDlls()
{
    QFETCH(QString, arch);
    const QString headers = run(objdump(arch), {QStringLiteral("-p"), programOf(arch)});
    QVERIFY2(!headers.isEmpty(), qPrintable(programOf(arch)));
    const QStringList dlls = matches(headers, QStringLiteral("^\\s*DLL Name: (\\S+)"));
    // Requiring KERNEL32 proves the import table was parsed at all; an empty list would otherwise
    // pass the loop below without checking anything.
    QVERIFY2(dlls.contains(QStringLiteral("KERNEL32.dll"), Qt::CaseInsensitive),
             qPrintable(dlls.join(' ')));
    for (const QString& dll : dlls)
        QVERIFY2(systemDlls.contains(dll.toLower()), qPrintable(dll + " is no system DLL"));
}

void WindowsBinariesTest::carriesTheIconGroup()
{
    QFETCH(QString, arch);
    const QString resources =
        run(QStringLiteral(KORVANE_WRESTOOL), {QStringLiteral("-l"), programOf(arch)});
    // Type 14 is a group of icons, type 3 one icon image.
    QVERIFY2(resources.contains(QLatin1String("--type=14 --name='IDI_ICON1'")),
             qPrintable(resources));
    // At least one icon image must come with the group.
    QVERIFY2(resources.contains(QLatin1String("--type=3 ")), qPrintable(resources));
}

void WindowsBinariesTest::isGuiProgramForItsMachine()
{
    QFETCH(QString, arch);
    QFETCH(QString, format);
    const QString headers = run(objdump(arch), {QStringLiteral("-p"), programOf(arch)});
    QVERIFY2(!headers.isEmpty(), qPrintable(programOf(arch)));
    QVERIFY2(headers.contains(QStringLiteral("file format ") + format),
             qPrintable(headers.left(200)));
    // Exactly one Subsystem line must be found, and its bracketed name must be "Windows GUI".
    QCOMPARE(matches(headers, QStringLiteral("^Subsystem\\s+\\S+\\s+\\((.*)\\)")),
             QStringList{QStringLiteral("Windows GUI")});
}

void WindowsBinariesTest::zipLibraryHasItsVectorCode()
{
    QFETCH(QString, arch);
    // The end record search moves its byte marks into a mask, only where SSE2 may be used; the
    // library keeps its symbols, the stripped program does not.
    const QString library = QStringLiteral(KORVANE_WINDOWS_BUILD_DIR "/") + arch
        + QStringLiteral("/zip/libkorvanezip.a");
    const QString code = run(objdump(arch), {QStringLiteral("-d"), library});
    QVERIFY2(!code.isEmpty(), qPrintable(library));
    // pmovmskb in the disassembly is the SSE2 instruction that gathers byte marks into a mask.
    QVERIFY(code.contains(QLatin1String("pmovmskb")));
}

QTEST_GUILESS_MAIN(WindowsBinariesTest)
#include "tst_windowsbinaries.moc"
