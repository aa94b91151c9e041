// A headless installation from a generated repository read from the disk (file://): 20
// components of 10 MB each, half random and half text, packed with LZMA2 at level 5. The
// measure it is held against is the least any installer has to do with those payloads: check
// each archive with sha1sum and unpack it with 7zz on one thread. Printed: both times (the
// fastest of the runs) and their ratio. Aim: at most 1.35. Missing the aim is reported, not
// failed; the exit code is not 0 only when a run itself fails.
// Usage: bench_install [runs, default 3]

#include "sandrelfixtures.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>

namespace {

const int ComponentCount = 20;
const int PayloadSize = 10 * 1024 * 1024;
const double AimRatio = 1.35;

QString componentName(int i)
{
    return QStringLiteral("bench.c%1").arg(i, 2, 10, QLatin1Char('0'));
}

// Half random bytes (they do not compress), half text lines that do.
QByteArray payload(int i)
{
    QByteArray bytes;
    bytes.reserve(PayloadSize);
    QRandomGenerator random(quint32(1000 + i));
    QByteArray noise(PayloadSize / 2, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    bytes += noise;
    for (int line = 0; bytes.size() < PayloadSize; ++line) {
        bytes += QStringLiteral("component %1, line %2: value %3 of the generated text\n")
                     .arg(i)
                     .arg(line)
                     .arg(random.bounded(100000))
                     .toLatin1();
    }
    bytes.truncate(PayloadSize);
    return bytes;
}

QString makePackages(const QString &folder)
{
    for (int i = 0; i < ComponentCount; ++i) {
        const QString base = folder + QLatin1Char('/') + componentName(i);
        QString error = SandrelFixtures::writeFile(base + QLatin1String("/meta/package.xml"),
            QStringLiteral("<Package><DisplayName>Component %1</DisplayName>"
                           "<Description>Generated payload</Description><Version>1.0</Version>"
                           "<ReleaseDate>2026-01-01</ReleaseDate></Package>\n")
                .arg(i)
                .toUtf8());
        if (error.isEmpty()) {
            error = SandrelFixtures::writeFile(
                base + QStringLiteral("/data/c%1/payload.bin").arg(i), payload(i));
        }
        if (!error.isEmpty())
            return error;
    }
    return QString();
}

bool runTimed(const QString &program, const QStringList &arguments,
    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        std::fprintf(stderr, "%s %s failed (exit code %d):\n%s\n", qPrintable(program),
            qPrintable(arguments.join(QLatin1Char(' '))), process.exitCode(),
            process.readAll().right(4000).constData());
        return false;
    }
    return true;
}

// The payload archives of the repository, without the meta archives.
QStringList payloadArchives(const QString &repository)
{
    QStringList archives;
    QDirIterator it(
        repository, { QStringLiteral("*.7z") }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.endsWith(QLatin1String("meta.7z")))
            archives.append(path);
    }
    archives.sort();
    return archives;
}

double timeBaseline(const QStringList &archives)
{
    QTemporaryDir out;
    QElapsedTimer timer;
    timer.start();
    for (const QString &archive : archives) {
        if (!runTimed(QStringLiteral("sha1sum"), { archive })
            || !runTimed(QStringLiteral("7zz"),
                { QStringLiteral("x"), QStringLiteral("-mmt=1"), QStringLiteral("-y"),
                    QStringLiteral("-bd"), QLatin1String("-o") + out.path(), archive })) {
            return -1;
        }
    }
    return timer.nsecsElapsed() / 1e9;
}

double timeInstall(const QString &installer, const QStringList &components)
{
    QTemporaryDir tmp;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), tmp.path());
    QElapsedTimer timer;
    timer.start();
    if (!runTimed(installer,
            QStringList { QStringLiteral("--root"), tmp.filePath(QStringLiteral("target")),
                QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"),
                QStringLiteral("install") }
                + components,
            environment)) {
        return -1;
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    // An installation that left out a payload would win unfairly.
    for (int i = 0; i < components.size(); ++i) {
        const QFileInfo installed(tmp.filePath(QStringLiteral("target/c%1/payload.bin").arg(i)));
        if (installed.size() != PayloadSize) {
            std::fprintf(stderr, "%s is missing or incomplete\n", qPrintable(installed.filePath()));
            return -1;
        }
    }
    return seconds;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = app.arguments().size() > 1 ? app.arguments().at(1).toInt() : 3;
    if (runs <= 0) {
        std::fprintf(stderr, "usage: bench_install [runs]\n");
        return 2;
    }

    QTemporaryDir work;
    const QString packages = work.filePath(QStringLiteral("packages"));
    const QString repository = work.filePath(QStringLiteral("repository"));
    QString error = makePackages(packages);
    if (error.isEmpty()
        && !runTimed(QStringLiteral(REPOGEN),
            { QStringLiteral("--compression"), QStringLiteral("5"), QStringLiteral("--app-name"),
                QStringLiteral("{AnyApplication}"), repository, packages })) {
        error = QStringLiteral("The repository could not be generated.");
    }
    if (error.isEmpty()) {
        const QString repositories = QStringLiteral("<Repository><Url>%1</Url></Repository>")
                                         .arg(QUrl::fromLocalFile(repository).toString());
        error = SandrelFixtures::makeInstaller(work.path(), QStringLiteral("installer"),
            SandrelFixtures::configXml({ { QStringLiteral("RemoteRepositories"), repositories } }));
    }
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const QString installer = work.filePath(QStringLiteral("installer"));
    QStringList components;
    for (int i = 0; i < ComponentCount; ++i)
        components.append(componentName(i));
    const QStringList archives = payloadArchives(repository);
    qint64 packed = 0;
    for (const QString &archive : archives)
        packed += QFileInfo(archive).size();
    std::printf("repository: %d components, %lld MB unpacked, %lld MB packed\n", ComponentCount,
        qint64(ComponentCount) * PayloadSize / (1024 * 1024), packed / (1024 * 1024));

    double baseline = -1;
    double install = -1;
    for (int run = 0; run < runs; ++run) {
        const double b = timeBaseline(archives);
        const double i = timeInstall(installer, components);
        if (b < 0 || i < 0)
            return 1;
        baseline = baseline < 0 ? b : qMin(baseline, b);
        install = install < 0 ? i : qMin(install, i);
    }
    const double ratio = install / baseline;
    std::printf("sha1sum and 7zz x -mmt=1 of each payload: %.2f s\n", baseline);
    std::printf("headless install: %.2f s\n", install);
    std::printf("ratio install / baseline: %.2f%s\n", ratio,
        ratio <= AimRatio ? "" : " (above the aim of 1.35)");
    return 0;
}
