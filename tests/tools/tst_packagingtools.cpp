// repogen and datablocktool as a user meets them: their help, and what datablocktool refuses
// before it writes an installer that would only fail when started.

#include "readmecommands.h"
#include "sandrelfixtures.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

#include <sys/stat.h>

namespace {

struct ToolRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

ToolRun runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    ToolRun result;
    if (!process.waitForFinished(Deadline::Program) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = process.exitCode();
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

QString describe(const ToolRun &run)
{
    return QStringLiteral("exit %1\n--- stdout\n%2\n--- stderr\n%3")
        .arg(run.exitCode)
        .arg(run.out, run.err);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A package folder with the component at a version: a payload that does not compress, and
// optionally a component script.
QString writeComponent(const QString &packages, const QString &name, const QString &version,
    const QByteArray &script = QByteArray(), const QString &dependencies = QString())
{
    const QString folder = packages + QLatin1Char('/') + name;
    QByteArray xml = "<?xml version=\"1.0\"?>\n<Package>\n <DisplayName>" + name.toUtf8()
        + "</DisplayName>\n <Version>" + version.toUtf8()
        + "</Version>\n <ReleaseDate>2024-01-01</ReleaseDate>\n";
    if (!dependencies.isEmpty())
        xml += " <Dependencies>" + dependencies.toHtmlEscaped().toUtf8() + "</Dependencies>\n";
    if (!script.isEmpty())
        xml += " <Script>installscript.qs</Script>\n";
    xml += "</Package>\n";
    QString error = SandrelFixtures::writeFile(folder + QLatin1String("/meta/package.xml"), xml);
    QByteArray payload(50000, Qt::Uninitialized);
    quint32 state = 2166136261u ^ quint32(qHash(name + version));
    for (char &byte : payload) {
        state = state * 1664525u + 1013904223u;
        byte = char(state >> 24);
    }
    if (error.isEmpty())
        error = SandrelFixtures::writeFile(folder + QLatin1String("/data/payload.bin"), payload);
    if (error.isEmpty() && !script.isEmpty())
        error
            = SandrelFixtures::writeFile(folder + QLatin1String("/meta/installscript.qs"), script);
    return error;
}

// The package folders of two versions of one component: 1.0 in first, 2.0 in second.
QString writeTwoVersions(const QString &first, const QString &second)
{
    const QString error = writeComponent(first, QStringLiteral("com.x.app"), QStringLiteral("1.0"));
    return error.isEmpty()
        ? writeComponent(second, QStringLiteral("com.x.app"), QStringLiteral("2.0"))
        : error;
}

// The sizes of the component's entry in the repository's index.
QString indexSizes(const QString &repository, const QString &name)
{
    const QString xml = QString::fromUtf8(readAll(repository + QLatin1String("/Updates.xml")));
    const int start = xml.indexOf(QLatin1String("<Name>") + name + QLatin1String("</Name>"));
    static const QRegularExpression updateFile(QStringLiteral("<UpdateFile[^>]*>"));
    const QString element = updateFile.match(xml, start < 0 ? xml.size() : start).captured(0);
    static const QRegularExpression uncompressed(QStringLiteral("UncompressedSize=\"(\\d+)\""));
    static const QRegularExpression compressed(QStringLiteral(" CompressedSize=\"(\\d+)\""));
    const QRegularExpressionMatch a = uncompressed.match(element);
    const QRegularExpressionMatch b = compressed.match(element);
    return a.hasMatch() && b.hasMatch() ? a.captured(1) + QLatin1Char('/') + b.captured(1)
                                        : QString();
}

// Whether two programs differ at most in their creation-time fields ("yyyy-MM-dd - HH:mm:ss"),
// which hold the moment each was written.
bool sameButCreationTime(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    static const QRegularExpression field(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d - \\d\\d:\\d\\d:\\d\\d$"));
    const int length = 21;
    for (int i = 0; i < a.size(); ++i) {
        if (a.at(i) == b.at(i))
            continue;
        int start = -1;
        for (int s = std::max(0, i - length + 1); s <= i && start < 0; ++s) {
            if (field.match(QString::fromLatin1(a.mid(s, length))).hasMatch()
                && field.match(QString::fromLatin1(b.mid(s, length))).hasMatch()) {
                start = s;
            }
        }
        if (start < 0)
            return false;
        i = start + length - 1;
    }
    return true;
}

// Every entry below folder, relative.
QStringList entriesBelow(const QString &folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(QDir(folder).relativeFilePath(it.next()));
    entries.sort();
    return entries;
}

// Every entry below folder, relative, with what it holds: a file its bytes, a link its target.
QMap<QString, QByteArray> contentBelow(const QString &folder)
{
    QMap<QString, QByteArray> content;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        content.insert(QDir(folder).relativeFilePath(path),
            info.isSymLink()   ? "link to " + QFile::encodeName(info.symLinkTarget())
                : info.isDir() ? QByteArray("folder")
                               : readAll(path));
    }
    return content;
}

} // namespace

class tst_PackagingTools : public QObject
{
    Q_OBJECT

private slots:
    // Every option the tool reads is in its help, and asking for help is no error.
    void help_listsEveryOptionAndSucceeds_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("options");
        QTest::newRow("repogen") << QStringLiteral(REPOGEN)
                                 << QStringList { "--compression", "--app-name", "--app-version",
                                        "--metadata-name", "--ignore-invalid-packages",
                                        "--allow-external-dependencies", "--ignore-translations",
                                        "--synthetic", "--help" };
        QTest::newRow("datablocktool")
            << QStringLiteral(DATABLOCKTOOL_BINARY)
            << QStringList { "write", "list", "stub", "--append-to", "--marker", "--cookie",
                   "--operation", "--raw-meta-resources", "--help" };
    }

    void help_listsEveryOptionAndSucceeds()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, options);
        for (const QString &help : { QStringLiteral("--help"), QStringLiteral("-h") }) {
            const ToolRun run = runTool(program, { help });
            QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
            QVERIFY2(run.err.isEmpty(), qPrintable(describe(run)));
            for (const QString &option : options) {
                QVERIFY2(
                    run.out.contains(QRegularExpression(
                        QStringLiteral("(^|\\s)%1\\b").arg(QRegularExpression::escape(option)))),
                    qPrintable(option + QLatin1String(" missing in:\n") + run.out));
            }
        }
        // The name an installer must share with its repositories is told where it is set.
        if (program == QLatin1String(REPOGEN)) {
            const ToolRun run = runTool(program, { QStringLiteral("--help") });
            QVERIFY(run.out.contains(QLatin1String("<Name> of the installer's config.xml")));
        }
    }

    // What the program could not use is refused before anything is written, and an earlier
    // output stays as it was.
    void write_refusesWhatTheProgramCannotRead_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("config.xml as it is")
            << "raw"
            << "The meta resource \"%1/config.xml\" is not a compiled resource file (make it "
               "with rcc -binary).";
        QTest::newRow("an empty file")
            << "empty"
            << "The meta resource \"%1/meta.rcc\" is not a compiled resource file (make it with "
               "rcc -binary).";
        QTest::newRow("only the configuration's folder")
            << "folder only"
            << "The folder \"%1\" holds no meta resource: put the compiled resource file of the "
               "installer's configuration (installer-config/config.xml, compiled with rcc "
               "-binary) directly in it.";
        // The program would refuse it at its start ("damaged meta resource").
        QTest::newRow("a compiled resource file cut short")
            << "truncated"
            << "The meta resource \"%1/meta.rcc\" is not a compiled resource file (make it with "
               "rcc -binary).";
        // Its permissions would be the output's: an installer that cannot start.
        QTest::newRow("a program that is a text file")
            << "text program"
            << "\"%1.sh\" is not a program: give the program the installer is made of "
               "(build/bin/sandrel) to --append-to.";
        // Opening it would wait for a writer that never comes.
        QTest::newRow("a pipe as the program")
            << "pipe program"
            << "\"%1.sh\" is not a program: give the program the installer is made of "
               "(build/bin/sandrel) to --append-to.";
    }

    void write_refusesWhatTheProgramCannotRead()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString block = dir.filePath(QStringLiteral("block"));
        const QByteArray config = SandrelFixtures::configXml();
        if (kind == QLatin1String("raw")) {
            QVERIFY(
                SandrelFixtures::writeFile(block + QLatin1String("/config.xml"), config).isEmpty());
        } else if (kind == QLatin1String("empty")) {
            QVERIFY(SandrelFixtures::writeFile(block + QLatin1String("/meta.rcc"), QByteArray())
                        .isEmpty());
        } else if (kind == QLatin1String("truncated") || kind.endsWith(QLatin1String(" program"))) {
            QVERIFY(SandrelFixtures::makeMetaResource(
                dir.filePath(QStringLiteral("work")), block, config)
                        .isEmpty());
            QVERIFY(QDir(dir.filePath(QStringLiteral("work"))).removeRecursively());
            if (kind == QLatin1String("truncated")) {
                QFile rcc(block + QLatin1String("/meta.rcc"));
                QVERIFY(rcc.resize(rcc.size() / 2));
            }
        } else {
            QVERIFY(SandrelFixtures::writeFile(
                block + QLatin1String("/installer-config/config.xml"), config)
                        .isEmpty());
        }
        QString program = QStringLiteral(SANDREL_BINARY);
        QStringList files { QStringLiteral("installer") };
        if (kind == QLatin1String("text program")) {
            program = block + QLatin1String(".sh");
            QVERIFY(SandrelFixtures::writeFile(program, "#!/bin/sh\necho hello\n").isEmpty());
            files.prepend(QStringLiteral("block.sh"));
        } else if (kind == QLatin1String("pipe program")) {
            program = block + QLatin1String(".sh");
            QCOMPARE(::mkfifo(QFile::encodeName(program).constData(), 0755), 0);
        }
        const QString output = dir.filePath(QStringLiteral("installer"));
        QVERIFY(SandrelFixtures::writeFile(output, "earlier").isEmpty());

        const ToolRun run = runTool(QStringLiteral(DATABLOCKTOOL_BINARY),
            { QStringLiteral("write"), QStringLiteral("--append-to"), program, block, output });
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QCOMPARE(run.err.trimmed(), message.arg(block));
        QCOMPARE(readAll(output), QByteArray("earlier"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), files);
    }

    // An installer or a maintenance tool given as the program (a new installer made of the last
    // one) brings only its program bytes: the new installer carries its own block alone, not the
    // earlier one's configuration and packages as well.
    void write_leavesOutTheDataOfTheProgramItContinues_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("an installer") << "installer";
        QTest::newRow("a maintenance tool") << "maintenance tool";
    }

    void write_leavesOutTheDataOfTheProgramItContinues()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString earlierBlock = dir.filePath(QStringLiteral("earlier-block"));
        QVERIFY(SandrelFixtures::makeMetaResource(dir.filePath(QStringLiteral("work")),
            earlierBlock, SandrelFixtures::configXml(),
            { { QStringLiteral("installer-config/large.bin"), QByteArray(256 * 1024, 'x') } })
                    .isEmpty());
        QVERIFY(SandrelFixtures::writeFile(
            earlierBlock + QLatin1String("/packages/com.example.app.7z"), QByteArray(4096, 'p'))
                    .isEmpty());
        const QString block = dir.filePath(QStringLiteral("block"));
        QVERIFY(SandrelFixtures::makeMetaResource(dir.filePath(QStringLiteral("work2")), block,
            SandrelFixtures::configXml({ { QStringLiteral("Title"), QStringLiteral("Later") } }))
                    .isEmpty());

        const QString earlier = dir.filePath(QStringLiteral("earlier"));
        const ToolRun made = kind == QLatin1String("installer")
            ? runTool(QStringLiteral(DATABLOCKTOOL_BINARY),
                { QStringLiteral("write"), QStringLiteral("--append-to"),
                    QStringLiteral(SANDREL_BINARY), earlierBlock, earlier })
            : runTool(QStringLiteral(DATABLOCKTOOL_BINARY),
                { QStringLiteral("stub"), QStringLiteral("--append-to"),
                    QStringLiteral(SANDREL_BINARY), earlier });
        QVERIFY2(made.exitCode == 0, qPrintable(describe(made)));
        QVERIFY(QFileInfo(earlier).size() > QFileInfo(QStringLiteral(SANDREL_BINARY)).size());

        // The same block after the plain program and after the earlier file.
        const QString fromProgram = dir.filePath(QStringLiteral("from-program"));
        const QString fromEarlier = dir.filePath(QStringLiteral("from-earlier"));
        for (const auto &pair : { qMakePair(QStringLiteral(SANDREL_BINARY), fromProgram),
                 qMakePair(earlier, fromEarlier) }) {
            const ToolRun run = runTool(QStringLiteral(DATABLOCKTOOL_BINARY),
                { QStringLiteral("write"), QStringLiteral("--append-to"), pair.first, block,
                    pair.second });
            QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        }
        QCOMPARE(QFileInfo(fromEarlier).size(), QFileInfo(fromProgram).size());
        QVERIFY(sameButCreationTime(readAll(fromEarlier), readAll(fromProgram)));
        QVERIFY(QFileInfo(fromEarlier).isExecutable());
    }

    // A compiled configuration makes an installer that keeps the program's permissions and
    // starts; the same block with the raw switch passes the check, which is then the program's.
    void write_compiledConfigurationMakesAnInstaller()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString block = dir.filePath(QStringLiteral("block"));
        QVERIFY(SandrelFixtures::makeMetaResource(
            dir.filePath(QStringLiteral("work")), block, SandrelFixtures::configXml())
                    .isEmpty());
        const QString output = dir.filePath(QStringLiteral("installer"));
        const ToolRun run = runTool(QStringLiteral(DATABLOCKTOOL_BINARY),
            { QStringLiteral("write"), QStringLiteral("--append-to"),
                QStringLiteral(SANDREL_BINARY), block, output });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QCOMPARE(QFile::permissions(output) & ~QFileDevice::WriteOwner,
            QFile::permissions(QStringLiteral(SANDREL_BINARY)) & ~QFileDevice::WriteOwner);
        QVERIFY(QFileInfo(output).isExecutable());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList { QStringLiteral("installer") });

        const ToolRun listed
            = runTool(QStringLiteral(DATABLOCKTOOL_BINARY), { QStringLiteral("list"), output });
        QVERIFY2(listed.exitCode == 0, qPrintable(describe(listed)));
        QVERIFY2(
            listed.out.startsWith(QLatin1String("marker 0x12023233\n")), qPrintable(listed.out));
    }

    // A disk that fills up while the installer is written: the partial file is gone and an
    // earlier installer stays whole. The disk is a small tmpfs in a mount namespace of the
    // tool's own.
    void write_onAFullDiskLeavesNoPartialOutput()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString block = dir.filePath(QStringLiteral("block"));
        QVERIFY(SandrelFixtures::makeMetaResource(
            dir.filePath(QStringLiteral("work")), block, SandrelFixtures::configXml())
                    .isEmpty());
        const QString disk = dir.filePath(QStringLiteral("disk"));
        QVERIFY(QDir().mkpath(disk));
        QVERIFY(QFileInfo(QStringLiteral(SANDREL_BINARY)).size() > 2 * 1024 * 1024);

        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QStringLiteral("unshare"),
            { QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                QStringLiteral("mount -t tmpfs -o size=1m sandrel-full \"$1\" || exit 97; "
                               "echo earlier > \"$1/installer\" || exit 98; "
                               "\"$2\" write --append-to \"$3\" \"$4\" \"$1/installer\"; "
                               "echo \"exit $?\"; ls -A \"$1\"; cat \"$1/installer\""),
                QStringLiteral("sh"), disk, QStringLiteral(DATABLOCKTOOL_BINARY),
                QStringLiteral(SANDREL_BINARY), block });
        QVERIFY2(child.waitForFinished(Deadline::Program), "the tool did not finish");
        const QString output = QString::fromLocal8Bit(child.readAll());
        if (child.exitCode() == 97)
            QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs here: ") + output));
        QVERIFY2(child.exitCode() == 0, qPrintable(output));
        QVERIFY2(output.contains(QLatin1String("No space left on device")), qPrintable(output));
        QVERIFY2(
            output.endsWith(QLatin1String("exit 1\ninstaller\nearlier\n")), qPrintable(output));
    }

    // The installer made with write tells the moment it was made, not the build's date.
    void write_stampsTheInstallersCreationTime()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString block = dir.filePath(QStringLiteral("block"));
        QVERIFY(SandrelFixtures::makeMetaResource(
            dir.filePath(QStringLiteral("work")), block, SandrelFixtures::configXml())
                    .isEmpty());
        const QString output = dir.filePath(QStringLiteral("installer"));
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        ToolRun run = runTool(QStringLiteral(DATABLOCKTOOL_BINARY),
            { QStringLiteral("write"), QStringLiteral("--append-to"),
                QStringLiteral(SANDREL_BINARY), block, output });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        const QDateTime after = QDateTime::currentDateTime().addSecs(1);

        run = runTool(output, { QStringLiteral("--version") });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        static const QRegularExpression line(
            QStringLiteral("^Installer creation time: (.*)$"), QRegularExpression::MultilineOption);
        const QRegularExpressionMatch match = line.match(run.out);
        QVERIFY2(match.hasMatch(), qPrintable(describe(run)));
        const QDateTime created
            = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd - HH:mm:ss"));
        QVERIFY2(created >= before && created <= after, qPrintable(describe(run)));
    }

    // A dependency that nothing in the repository meets would fail every installation that
    // takes its component: it is refused, named, before anything is published.
    void repogen_refusesUnmetDependencies_data()
    {
        QTest::addColumn<QString>("dependencies");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("refusal"); // empty: accepted without a warning
        const QStringList none;
        QTest::newRow("name") << QStringLiteral("com.x.app") << none << QString();
        QTest::newRow("met requirement")
            << QStringLiteral("com.x.app:>=1.0, com.x-tool:") << none << QString();
        QTest::newRow("no such component")
            << QStringLiteral("com.x.app,com.x.missing") << none
            << QStringLiteral("Component \"com.x.addon\" depends on \"com.x.missing\", but the "
                              "repository has no component \"com.x.missing\".");
        QTest::newRow("no version meets the requirement")
            << QStringLiteral("com.x.app:>=2.0") << none
            << QStringLiteral("Component \"com.x.addon\" depends on \"com.x.app:>=2.0\", but the "
                              "repository has \"com.x.app\" in version 1.0 only.");
        QTest::newRow("dash read as a version")
            << QStringLiteral("com.x-tool") << none
            << QStringLiteral("write \"com.x-tool:\" for the component \"com.x-tool\".");
    }

    void repogen_refusesUnmetDependencies()
    {
        QFETCH(QString, dependencies);
        QFETCH(QStringList, options);
        QFETCH(QString, refusal);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString packages = dir.filePath(QStringLiteral("packages"));
        QCOMPARE(writeComponent(packages, QStringLiteral("com.x.app"), QStringLiteral("1.0")),
            QString());
        QCOMPARE(writeComponent(packages, QStringLiteral("com.x-tool"), QStringLiteral("1.0")),
            QString());
        QCOMPARE(writeComponent(packages, QStringLiteral("com.x.addon"), QStringLiteral("1.0"),
                     QByteArray(), dependencies),
            QString());
        const QString published = dir.filePath(QStringLiteral("published"));
        ToolRun run
            = runTool(QStringLiteral(REPOGEN), options + QStringList { published, packages });
        if (refusal.isEmpty()) {
            QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
            QVERIFY2(!run.err.contains(QLatin1String("depends on")), qPrintable(describe(run)));
            return;
        }
        QVERIFY2(run.exitCode == 1 && run.err.contains(refusal), qPrintable(describe(run)));
        QCOMPARE(entriesBelow(published), QStringList());

        // Another repository of the installer may offer it: said, and published.
        run = runTool(QStringLiteral(REPOGEN),
            { QStringLiteral("--allow-external-dependencies"), published, packages });
        QVERIFY2(run.exitCode == 0
                && run.err.contains(
                    QLatin1String("Warning: Component \"com.x.addon\" depends on \""))
                && run.err.contains(refusal),
            qPrintable(describe(run)));
        QVERIFY(QFileInfo::exists(published + QLatin1String("/Updates.xml")));
    }

    // What the repository already offers meets a dependency of a component published later, and
    // a later version must still meet the requirements of what stays.
    void repogen_dependenciesMetByTheExistingIndex()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString base = dir.filePath(QStringLiteral("base"));
        const QString addons = dir.filePath(QStringLiteral("addons"));
        const QString newer = dir.filePath(QStringLiteral("newer"));
        QCOMPARE(
            writeComponent(base, QStringLiteral("com.x.app"), QStringLiteral("1.0")), QString());
        QCOMPARE(writeComponent(addons, QStringLiteral("com.x.addon"), QStringLiteral("1.0"),
                     QByteArray(), QStringLiteral("com.x.app:<2.0")),
            QString());
        QCOMPARE(
            writeComponent(newer, QStringLiteral("com.x.app"), QStringLiteral("2.0")), QString());
        const QString published = dir.filePath(QStringLiteral("published"));
        ToolRun run = runTool(QStringLiteral(REPOGEN), { published, base });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        run = runTool(QStringLiteral(REPOGEN), { published, addons });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));

        const QByteArray index = readAll(published + QLatin1String("/Updates.xml"));
        run = runTool(QStringLiteral(REPOGEN), { published, newer });
        QVERIFY2(run.exitCode == 1
                && run.err.contains(QLatin1String(
                    "Component \"com.x.addon\" depends on \"com.x.app:<2.0\", but the "
                    "repository has \"com.x.app\" in version 2.0 only.")),
            qPrintable(describe(run)));
        QCOMPARE(readAll(published + QLatin1String("/Updates.xml")), index);
    }

    // Publishing new versions into the folder of the old ones: a component's sizes are those of
    // its new archives only, the same as in a folder made fresh, however often it is published.
    void repogen_republishingGivesTheSizesOfAFreshPublish()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString first = dir.filePath(QStringLiteral("packages1"));
        const QString second = dir.filePath(QStringLiteral("packages2"));
        QCOMPARE(writeTwoVersions(first, second), QString());
        const QString fresh = dir.filePath(QStringLiteral("fresh"));
        ToolRun run = runTool(QStringLiteral(REPOGEN), { fresh, second });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        const QString expected = indexSizes(fresh, QStringLiteral("com.x.app"));
        QVERIFY2(!expected.isEmpty(), readAll(fresh + QLatin1String("/Updates.xml")).constData());
        // What the archive unpacks to, and its checksum file, which is fetched with it.
        const qint64 checksumFile
            = QFileInfo(fresh + QLatin1String("/com.x.app/2.0content.7z.sha1")).size();
        QVERIFY(checksumFile > 0);
        QVERIFY2(expected.section(QLatin1Char('/'), 0, 0).toLongLong() == 50000 + checksumFile,
            qPrintable(expected));

        const QString published = dir.filePath(QStringLiteral("published"));
        for (const QString &packages : { first, second, second }) {
            run = runTool(QStringLiteral(REPOGEN), { published, packages });
            QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        }
        QCOMPARE(indexSizes(published, QStringLiteral("com.x.app")), expected);
        // The old version's archives are still there: they are not counted, not gone.
        QVERIFY(entriesBelow(published).contains(QStringLiteral("com.x.app/1.0content.7z")));
    }

    // A run refused for one package leaves the published folder as it was: no archive of the
    // packages it had packed before it came to the refused one.
    void repogen_refusedRunLeavesNoNewArchives()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString first = dir.filePath(QStringLiteral("packages1"));
        const QString second = dir.filePath(QStringLiteral("packages2"));
        QCOMPARE(writeTwoVersions(first, second), QString());
        QCOMPARE(writeComponent(second, QStringLiteral("com.x.broken"), QStringLiteral("1.0"),
                     "function Component() {\n    var x = ;\n}\n"),
            QString());
        const QString published = dir.filePath(QStringLiteral("published"));
        ToolRun run = runTool(QStringLiteral(REPOGEN), { published, first });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        const QStringList before = entriesBelow(published);
        const QByteArray index = readAll(published + QLatin1String("/Updates.xml"));

        run = runTool(QStringLiteral(REPOGEN), { published, second });
        QVERIFY2(run.exitCode == 1 && run.err.contains(QLatin1String("installscript.qs")),
            qPrintable(describe(run)));
        QCOMPARE(entriesBelow(published), before);
        QCOMPARE(readAll(published + QLatin1String("/Updates.xml")), index);
    }

    // A run into a published folder that fails or is refused after it has made archives over
    // published ones leaves every file as it was: the index that stays names their checksums.
    void repogen_failedRunLeavesThePublishedFolderAsItWas_data()
    {
        QTest::addColumn<QString>("republished");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<QString>("error");
        const QStringList none;
        QTest::newRow("metadata archives made again, a later one cannot be written")
            << QStringLiteral("same") << none << QStringLiteral("folder at metadata archive")
            << QStringLiteral("Could not create archive");
        QTest::newRow("archives made again, index cannot be written") << QStringLiteral(
            "same") << none << QStringLiteral("index link") << QStringLiteral("is a symbolic link");
        QTest::newRow("same version with new data, index cannot be written")
            << QStringLiteral("new data") << none << QStringLiteral("index link")
            << QStringLiteral("is a symbolic link");
        QTest::newRow("same version with new data, refused after its archives")
            << QStringLiteral("new data")
            << QStringList { QStringLiteral("--metadata-name"), QStringLiteral("all.7z") }
            << QString() << QStringLiteral("would be lost");
        QTest::newRow("data folder named like the published metadata archive") << QStringLiteral(
            "meta folder") << none << QString() << QStringLiteral("would replace a data archive");
    }

    void repogen_failedRunLeavesThePublishedFolderAsItWas()
    {
        QFETCH(QString, republished);
        QFETCH(QStringList, options);
        QFETCH(QString, obstacle);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString first = dir.filePath(QStringLiteral("packages1"));
        const QString app = QStringLiteral("com.x.app");
        const QString other = QStringLiteral("com.x.other");
        QCOMPARE(writeComponent(first, app, QStringLiteral("1.0")), QString());
        QCOMPARE(writeComponent(first, other, QStringLiteral("1.0")), QString());
        const QString published = dir.filePath(QStringLiteral("published"));
        ToolRun run = runTool(QStringLiteral(REPOGEN), { published, first });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));

        QString second = first;
        if (republished != QLatin1String("same")) {
            second = dir.filePath(QStringLiteral("packages2"));
            QCOMPARE(writeComponent(second, app, QStringLiteral("1.0")), QString());
            const QString data = second + QLatin1Char('/') + app + QLatin1String("/data");
            QCOMPARE(republished == QLatin1String("new data")
                    ? SandrelFixtures::writeFile(data + QLatin1String("/payload.bin"), "changed")
                    : SandrelFixtures::writeFile(data + QLatin1String("/meta/notes.txt"), "notes"),
                QString());
        }
        if (obstacle == QLatin1String("index link")) {
            // The index is read through the link, and only its replacement is refused.
            const QString index = published + QLatin1String("/Updates.xml");
            const QString target = dir.filePath(QStringLiteral("Updates.xml"));
            QVERIFY(QFile::rename(index, target));
            QVERIFY(QFile::link(target, index));
        } else if (obstacle == QLatin1String("folder at metadata archive")) {
            // No archive can be moved over a folder that holds something: the run fails at the
            // second component's metadata archive, after the first one's was made.
            const QString archive
                = published + QLatin1Char('/') + other + QLatin1String("/1.0meta.7z");
            QVERIFY(QFile::remove(archive));
            QCOMPARE(
                SandrelFixtures::writeFile(archive + QLatin1String("/kept"), "kept"), QString());
        }
        const QMap<QString, QByteArray> before = contentBelow(published);
        QVERIFY(before.contains(app + QLatin1String("/1.0meta.7z")));
        QVERIFY(before.contains(app + QLatin1String("/1.0content.7z.sha1")));

        run = runTool(QStringLiteral(REPOGEN), options + QStringList { published, second });
        QVERIFY2(run.exitCode == 1 && run.err.contains(error), qPrintable(describe(run)));
        // A name clash is known from the package folders alone: no component is packed.
        if (republished == QLatin1String("meta folder")) {
            QVERIFY2(!run.err.contains(QLatin1String("Copying component data")),
                qPrintable(describe(run)));
        }
        const QMap<QString, QByteArray> after = contentBelow(published);
        QCOMPARE(after.keys(), before.keys());
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key()));
    }

    // The README's "Packaging a product" as a newcomer follows it: every sh block of the section,
    // in order, in one shell, from a folder that stands for the top of the repository with its
    // build. Read from the README itself, so that what it says cannot drift from what works.
    void readme_packagingAProductWorksAsWritten()
    {
        const QStringList commands = ReadmeCommands::shellBlocks(
            ReadmeCommands::section(QStringLiteral("Packaging a product"), QStringLiteral("##")));
        // Into a scratch folder, the package folder, the repository, the installer, the
        // installation, the update.
        QCOMPARE(commands.size(), 6);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const ReadmeCommands::Transcript shell = ReadmeCommands::run(dir.path(), commands);
        const QString &out = shell.out;
        const QString transcript = shell.text();
        QCOMPARE(shell.exitStatus, QProcess::NormalExit);
        QVERIFY2(shell.exitCode == 0, qPrintable(transcript));

        // Installed, then updated: the installed program said so each time.
        QVERIFY2(out.contains(QLatin1String("\nExample 1.0\n")), qPrintable(transcript));
        QVERIFY2(out.endsWith(QLatin1String("\nExample 1.1\n")), qPrintable(transcript));
        const QString target = dir.filePath(QStringLiteral("packaging-example/Example"));
        QVERIFY(QFileInfo(target + QLatin1String("/maintenancetool")).isExecutable());
        const QByteArray components = readAll(target + QLatin1String("/components.xml"));
        QVERIFY2(components.contains("<Name>com.example.app</Name>"), components.constData());
        QVERIFY2(components.contains("<Version>1.1.0</Version>"), components.constData());
    }
};

QTEST_GUILESS_MAIN(tst_PackagingTools)
#include "tst_packagingtools.moc"
