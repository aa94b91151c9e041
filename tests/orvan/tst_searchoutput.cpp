// What the search command prints over hand-written repository indexes with odd entries (virtual
// and default components, dependencies with and without versions, replacements, tree names,
// Latin-1 and UTF-16 files, character references, CDATA, entries that lack optional elements,
// one package offered by two repositories, a refused document type, unresolvable dependencies, a
// component that needs itself, a tree of plain entries placed by their names and tree names),
// with patterns, filters and full detail: the whole output, log included, compared with what an
// earlier build printed for the same command line (data/searchoutput/expected). The search is
// built for speed; what it prints must not move.
//
// To write the expected files again from another build of the program:
//   SANDREL_SEARCH_OUTPUT_RECORD=<that build's sandrel> tst_searchoutput
// which writes into the source tree instead of comparing.

#include "runsandrel.h"
#include "sandrelfixtures.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

namespace {

const QString DataFolder = QStringLiteral(SANDREL_TEST_DATA "/searchoutput");

// Whatever a run prints that is not the same from run to run or build to build: the elapsed
// time in front of each log line, the source position after a warning, the temporary folder,
// the random part of the names of the package sources, the executable's resource listing at
// full detail, the note on a package that a higher version from another repository displaces
// (which of the two repositories is read first differs from process to process, and so does
// which package the note names). The checker's warnings come in the order of a hash of the
// components, which differs from process to process too: each run of them is sorted.
QString normalized(const QString &text, const QString &folder)
{
    static const QRegularExpression elapsed(QStringLiteral("^\\[\\d+\\] "));
    // The source file is named as the build named it: absolute, or relative to the build folder
    // where a compiler cache rewrote it.
    static const QRegularExpression position(QStringLiteral(" \\((?:/|\\.\\./)\\S+:\\d+, .*\\)$"));
    static const QRegularExpression source(QStringLiteral("remoterepo-[A-Za-z0-9]{6}"));
    static const QRegularExpression unordered(
        QStringLiteral("^Warning: (Component |Other components )"));
    QStringList lines;
    QStringList unorderedRun;
    const auto flushUnordered = [&lines, &unorderedRun] {
        std::sort(unorderedRun.begin(), unorderedRun.end());
        lines += unorderedRun;
        unorderedRun.clear();
    };
    QString replacedText = text;
    replacedText.replace(folder, QStringLiteral("@FOLDER@"));
    const QStringList input = replacedText.split(QLatin1Char('\n'));
    for (QString line : input) {
        line.remove(elapsed);
        if (line.startsWith(QLatin1String("    :/"))
            || line.startsWith(QLatin1String("Remove Package 'Name: "))) {
            continue;
        }
        line.remove(position);
        line.replace(source, QStringLiteral("remoterepo-XXXXXX"));
        if (unordered.match(line).hasMatch()) {
            unorderedRun.append(line);
            continue;
        }
        flushUnordered();
        lines.append(line);
    }
    flushUnordered();
    return lines.join(QLatin1Char('\n'));
}

QString readText(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

} // namespace

class tst_SearchOutput : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_installer;
    QString m_recordFrom;

    QString repositories(const QString &letters) const
    {
        QStringList urls;
        for (const QChar letter : letters) {
            urls.append(
                QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("repositories/") + letter))
                    .toString());
        }
        return urls.join(QLatin1Char(','));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_recordFrom = qEnvironmentVariable("SANDREL_SEARCH_OUTPUT_RECORD");
        const QString error
            = SandrelFixtures::makeInstaller(m_dir.path(), QStringLiteral("installer"),
                SandrelFixtures::configXml(), SandrelFixtures::Layout::Plain,
                m_recordFrom.isEmpty() ? QStringLiteral(SANDREL_BINARY) : m_recordFrom);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_installer = m_dir.filePath(QStringLiteral("installer"));
        // The indexes are copied byte for byte: their encodings are part of the test.
        for (const QString &letter : { "a", "b", "c", "d", "e", "f", "g", "h" }) {
            const QString target = m_dir.filePath(QStringLiteral("repositories/") + letter);
            QVERIFY(QDir().mkpath(target));
            QVERIFY(
                QFile::copy(DataFolder + QLatin1Char('/') + letter + QLatin1String("/Updates.xml"),
                    target + QLatin1String("/Updates.xml")));
        }
    }

    void search_printsWhatItPrinted_data()
    {
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("letters");

        QTest::newRow("all") << "all" << QStringList() << "ab";
        QTest::newRow("full detail") << "detail" << QStringList { "-d", "-d" } << "ab";
        QTest::newRow("full detail, virtual shown")
            << "detailvirtual" << QStringList { "-d", "-d", "--show-virtual-components" } << "ab";
        QTest::newRow("verbose, a pattern")
            << "pattern" << QStringList { "--verbose", "^org\\.b" } << "ab";
        QTest::newRow("no match") << "nomatch" << QStringList { "--verbose", "nothing" } << "ab";
        QTest::newRow("filters") << "filters"
                                 << QStringList { "--filter-packages", "DisplayName=e,Version=^1" }
                                 << "ab";
        QTest::newRow("filter on a flag") << "filterflag"
                                          << QStringList { "-d", "-d", "--show-virtual-components",
                                                 "--filter-packages", "Virtual=true" }
                                          << "ab";
        QTest::newRow("filter on default")
            << "filterdefault" << QStringList { "--filter-packages", "Default=true" } << "ab";
        QTest::newRow("filter on a list")
            << "filterlist" << QStringList { "--filter-packages", "Dependencies=lib-" } << "ab";
        QTest::newRow("UTF-16 with others") << "utf16" << QStringList { "-d", "-d" } << "abf";
        QTest::newRow("a refused index among others")
            << "refused" << QStringList { "--verbose" } << "abd";
        QTest::newRow("only a refused index") << "onlyrefused" << QStringList() << "d";
        QTest::newRow("a versioned dependency not met")
            << "versionunmet" << QStringList { "-d", "-d" } << "a";
        QTest::newRow("a missing dependency") << "missing" << QStringList() << "c";
        QTest::newRow("one identifier twice") << "twice" << QStringList { "--verbose" } << "e";
        QTest::newRow("a component that needs itself") << "needsitself" << QStringList() << "g";
        QTest::newRow("a component that needs itself, among others")
            << "needsitselfamong" << QStringList { "-d", "-d" } << "abg";
        QTest::newRow("a tree of plain entries") << "tree" << QStringList() << "h";
        QTest::newRow("a tree of plain entries, virtual shown")
            << "treevirtual" << QStringList { "--show-virtual-components" } << "h";
        QTest::newRow("a tree of plain entries, a pattern")
            << "treepattern" << QStringList { "^h\\.(root|x)" } << "h";
        QTest::newRow("a tree of plain entries, no match")
            << "treenomatch" << QStringList { "nothing" } << "h";
        QTest::newRow("a tree of plain entries and others")
            << "treeothers" << QStringList() << "ch";
        QTest::newRow("a tree of plain entries, full detail")
            << "treedetail" << QStringList { "--verbose" } << "h";
    }

    void search_printsWhatItPrinted()
    {
        QFETCH(QString, expected);
        QFETCH(QStringList, arguments);
        QFETCH(QString, letters);

        SandrelRun::Options options;
        options.program = m_installer;
        const SandrelRun::Run run = SandrelRun::runSandrel(QStringList { "search" } + arguments
                + QStringList { "--set-temp-repository", repositories(letters) },
            options);
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        const QString output
            = QStringLiteral("exit %1\n--- stdout\n%2\n--- stderr\n%3")
                  .arg(run.exitCode)
                  .arg(normalized(run.out, m_dir.path()), normalized(run.err, m_dir.path()));
        const QString expectedFile
            = DataFolder + QLatin1String("/expected/") + expected + QLatin1String(".txt");
        if (!m_recordFrom.isEmpty()) {
            QVERIFY(QDir().mkpath(DataFolder + QLatin1String("/expected")));
            QFile file(expectedFile);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QVERIFY(file.write(output.toUtf8()) > 0);
            return;
        }
        const QString wanted = readText(expectedFile);
        QVERIFY2(!wanted.isEmpty(), qPrintable(expectedFile));
        QVERIFY2(output == wanted,
            qPrintable(QStringLiteral("printed:\n%1\n=== expected:\n%2").arg(output, wanted)));
    }
};

QTEST_GUILESS_MAIN(tst_SearchOutput)
#include "tst_searchoutput.moc"
