// The search command of an installer over large generated repositories: 5,000 and 10,000
// components under category components of 100 each (visible ones: a search lists only what the
// tree shows), each component depending on its predecessor in the category. Each repository is read from the disk (file://) and through nginx on 127.0.0.1; every
// search runs a few times and the fastest run counts (start-up included, as a user sees it).
// Printed: the times, and the ratio of the large to the small repository. Aims: under 1 s for
// 5,000 components, and 10,000 at most 2.2 times that. Missing an aim is reported, not failed.
// Every search makes and removes one empty folder per package in the temporary folder; on a disk
// that discards freed blocks at once that alone can take a second, so the same number of folders
// made and removed with the shell's mkdir and rm in the same temporary folder is measured as a
// reference, and the search time less that reference is printed beside it.
// Usage: bench_search [runs per search, default 3]

#include "nginxserver.h"
#include "sandrelfixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

namespace {

const double AimSmallSeconds = 1.0;
const double AimRatio = 2.2;
const int PerCategory = 100;

QString makePackages(const QString &folder, int count)
{
    for (int i = 0; i < count; ++i) {
        const int category = i / PerCategory;
        const QString categoryName = QStringLiteral("cat%1").arg(category, 3, 10, QLatin1Char('0'));
        if (i % PerCategory == 0) {
            const QString error = SandrelFixtures::writeFile(
                folder + QLatin1Char('/') + categoryName + QLatin1String("/meta/package.xml"),
                QStringLiteral("<Package><DisplayName>Category %1</DisplayName>"
                               "<Version>1.0</Version><ReleaseDate>2024-01-01</ReleaseDate>"
                               "</Package>\n")
                    .arg(category)
                    .toUtf8());
            if (!error.isEmpty())
                return error;
        }
        const QString name
            = categoryName + QStringLiteral(".pkg%1").arg(i, 5, 10, QLatin1Char('0'));
        const QString dependency = i % PerCategory == 0
            ? QString()
            : QStringLiteral("<Dependencies>%1.pkg%2</Dependencies>")
                  .arg(categoryName)
                  .arg(i - 1, 5, 10, QLatin1Char('0'));
        const QString error = SandrelFixtures::writeFile(
            folder + QLatin1Char('/') + name + QLatin1String("/meta/package.xml"),
            QStringLiteral("<Package><DisplayName>Package %1</DisplayName>"
                           "<Description>Generated package number %1</Description>"
                           "<Version>1.0.%1</Version><ReleaseDate>2024-01-01</ReleaseDate>%2"
                           "</Package>\n")
                .arg(i)
                .arg(dependency)
                .toUtf8());
        if (!error.isEmpty())
            return error;
    }
    return QString();
}

// Generating 10,000 components takes longer than the fixtures' two minutes allow.
QString runWithoutLimit(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        return program + QLatin1String(": ") + QString::fromLocal8Bit(process.readAll());
    }
    return QString();
}

// The fastest of the runs, in seconds; negative when a run failed.
double timeSearch(const QString &installer, const QString &repository, int runs, int expected)
{
    double best = -1;
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir tmp;
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), tmp.path());
        process.setProcessEnvironment(environment);
        QElapsedTimer timer;
        timer.start();
        process.start(installer,
            { QStringLiteral("search"), QStringLiteral("--set-temp-repository"), repository });
        if (!process.waitForFinished(600000) || process.exitCode() != 0) {
            std::fprintf(stderr, "search failed:\n%s\n%s\n",
                process.readAllStandardOutput().constData(),
                process.readAllStandardError().constData());
            return -1;
        }
        const double seconds = timer.nsecsElapsed() / 1e9;
        const QByteArray output = process.readAllStandardOutput();
        const int found = output.count("<package ");
        if (found != expected) {
            std::fprintf(stderr, "search listed %d packages, expected %d:\n%s\n", found, expected,
                output.right(4000).constData());
            return -1;
        }
        if (best < 0 || seconds < best)
            best = seconds;
    }
    return best;
}

// The fastest of the runs, in seconds, of making and removing `count` empty folders with the
// system's own tools in a fresh folder under the temporary folder the searches use.
double timeEmptyFolders(int count, int runs)
{
    double best = -1;
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir tmp;
        QProcess process;
        QElapsedTimer timer;
        timer.start();
        process.start(QStringLiteral("/bin/sh"),
            { QStringLiteral("-c"),
                QStringLiteral("mkdir \"$1/f\" && cd \"$1/f\" && seq %1 | xargs mkdir && cd / "
                               "&& rm -rf \"$1/f\"")
                    .arg(count),
                QStringLiteral("sh"), tmp.path() });
        if (!process.waitForFinished(600000) || process.exitCode() != 0)
            return -1;
        const double seconds = timer.nsecsElapsed() / 1e9;
        if (best < 0 || seconds < best)
            best = seconds;
    }
    return best;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = app.arguments().size() > 1 ? app.arguments().at(1).toInt() : 3;
    if (runs <= 0) {
        std::fprintf(stderr, "usage: bench_search [runs]\n");
        return 2;
    }

    QTemporaryDir work;
    QString error = SandrelFixtures::makeInstaller(
        work.path(), QStringLiteral("installer"), SandrelFixtures::configXml());
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const QString installer = work.filePath(QStringLiteral("installer"));

    NginxServer server;
    const QList<int> sizes { 5000, 10000 };
    for (const int size : sizes) {
        const QString packages = work.path() + QStringLiteral("/packages%1").arg(size);
        error = makePackages(packages, size);
        if (error.isEmpty()) {
            error = runWithoutLimit(QStringLiteral(REPOGEN),
                { QStringLiteral("--compression"), QStringLiteral("0"),
                    QStringLiteral("--app-name"), QStringLiteral("{AnyApplication}"),
                    server.documentRoot() + QStringLiteral("/repository%1").arg(size), packages });
        }
        if (!error.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
    }
    if (!server.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.errorText()));
        return 1;
    }

    for (const bool http : { false, true }) {
        QList<double> times;
        for (const int size : sizes) {
            const QString path = QStringLiteral("/repository%1").arg(size);
            const QString repository = http
                ? server.url(path).toString()
                : QUrl::fromLocalFile(server.documentRoot() + path).toString();
            // Every component is listed, the category components too.
            const double seconds
                = timeSearch(installer, repository, runs, size + size / PerCategory);
            if (seconds < 0)
                return 1;
            times.append(seconds);
            std::printf("search, %s, %d components: %.3f s%s\n", http ? "nginx" : "file", size,
                seconds,
                size == sizes.first() && seconds >= AimSmallSeconds ? " (above the aim of 1 s)"
                                                                    : "");
            const int packages = size + size / PerCategory;
            const double folders = timeEmptyFolders(packages, runs);
            if (folders >= 0) {
                std::printf("  reference, %d empty folders made and removed: %.3f s; search less "
                            "that: %.3f s\n",
                    packages, folders, seconds - folders);
            }
        }
        const double ratio = times.at(1) / times.at(0);
        std::printf("search, %s, ratio 10,000 / 5,000: %.2f%s\n", http ? "nginx" : "file", ratio,
            ratio <= AimRatio ? "" : " (above the aim of 2.2)");
    }
    return 0;
}
