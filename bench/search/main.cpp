// The search command of an installer over large generated repositories: 5,000 and 10,000
// components under category components of 100 each (visible ones: a search lists only what the
// tree shows), each component depending on its predecessor in the category. Each repository is
// read from the disk (file://) and through nginx on 127.0.0.1; start-up is included, as a user
// sees it.
// Each round measures, next to the search and in rotating order, its floors: the start-up, a
// search of a repository of one component through the same transport (the program's start, its
// data, the repository's first request and the listing's frame), and one parse of the
// repository's Updates.xml by xmllint (--noout: read and checked, nothing printed), the least any
// reader of the index does. Printed: every round, then the medians of the times and of each
// round's search less its start-up and search over both floors together; the same for the
// processor time (user and system). Each round takes both sizes in turns, and a ratio of the
// sizes is the median of the rounds' ratios. Aims: the search less its start-up at most 0.05 s
// beyond the parse for 5,000 components, and for 10,000 at most 2.1 times that of 5,000.
// Missing an aim is reported, not failed; the exit code is not 0 only when a run itself fails.
// Usage: bench_search [rounds, default 7] [--keep FOLDER: make the repositories there once and
// reuse them] [--compare SANDREL: also time an installer made from another build of sandrel,
// alternating with this build's]

#include "benchtools.h"
#include "nginxserver.h"
#include "sandrelfixtures.h"
#include "wholeprocess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

const double AimBeyondParseSeconds = 0.05;
const double AimRatio = 2.1;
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

// The wall time and the processor time (user and system, of the process and the children it
// waited for) of one run. On a machine whose disk other work keeps busy the wall time varies
// from run to run; the processor time does not wait for the disk.
struct Times
{
    double wall = -1;
    double cpu = -1;
};

// Starts the program under /usr/bin/time, which reports its processor time into a file.
void startTimed(
    QProcess *process, const QString &cpuFile, const QString &program, const QStringList &arguments)
{
    process->start(QStringLiteral("/usr/bin/time"),
        QStringList { QStringLiteral("-q"), QStringLiteral("-f"), QStringLiteral("%U %S"),
            QStringLiteral("-o"), cpuFile, program }
            + arguments);
}

double readCpu(const QString &cpuFile)
{
    QFile file(cpuFile);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    const QList<QByteArray> fields = lines.last().simplified().split(' ');
    return fields.size() == 2 ? fields.at(0).toDouble() + fields.at(1).toDouble() : -1;
}

// One search; negative times when it failed or listed another number of packages.
Times timeSearch(const QString &installer, const QString &repository, int expected)
{
    QTemporaryDir tmp;
    QTemporaryDir cpu;
    const QString cpuFile = cpu.filePath(QStringLiteral("cpu"));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), tmp.path());
    process.setProcessEnvironment(environment);
    QElapsedTimer timer;
    timer.start();
    startTimed(&process, cpuFile, installer,
        { QStringLiteral("search"), QStringLiteral("--set-temp-repository"), repository });
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
        std::fprintf(stderr, "search failed:\n%s\n%s\n",
            process.readAllStandardOutput().constData(),
            process.readAllStandardError().constData());
        return Times();
    }
    Times times;
    times.wall = timer.nsecsElapsed() / 1e9;
    const QByteArray output = process.readAllStandardOutput();
    const int found = output.count("<package ");
    if (found != expected) {
        std::fprintf(stderr, "search listed %d packages, expected %d:\n%s\n", found, expected,
            output.right(4000).constData());
        return Times();
    }
    times.cpu = readCpu(cpuFile);
    return times;
}

// One parse of the file by xmllint, reading it from the disk, in seconds.
double timePlainParse(const QString &fileName)
{
    QElapsedTimer timer;
    timer.start();
    QProcess xmllint;
    xmllint.setProcessChannelMode(QProcess::MergedChannels);
    xmllint.start(QStringLiteral("xmllint"), { QStringLiteral("--noout"), fileName });
    if (!xmllint.waitForFinished(-1) || xmllint.exitStatus() != QProcess::NormalExit
        || xmllint.exitCode() != 0) {
        std::fprintf(
            stderr, "xmllint %s failed: %s\n", qPrintable(fileName), xmllint.readAll().constData());
        return -1;
    }
    return timer.nsecsElapsed() / 1e9;
}

struct Sample
{
    QVector<double> search;
    QVector<double> compare;
    QVector<double> startUp;
    QVector<double> parse;
    QVector<double> beyondStartUp;
    QVector<double> beyondParse;
    QVector<double> compareBeyondStartUp;
    QVector<double> overFloors;
    QVector<double> overCompare;
    QVector<double> searchCpu;
    QVector<double> compareCpu;
    QVector<double> startUpCpu;
    QVector<double> cpuBeyondStartUp;
    QVector<double> compareCpuBeyondStartUp;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    const auto takeOption = [&arguments](const QString &name, bool *bad) {
        const int at = arguments.indexOf(name);
        if (at < 0)
            return QString();
        if (at + 1 >= arguments.size()) {
            *bad = true;
            return QString();
        }
        const QString value = arguments.at(at + 1);
        arguments.erase(arguments.begin() + at, arguments.begin() + at + 2);
        return value;
    };
    bool bad = false;
    const QString keepOption = takeOption(QStringLiteral("--keep"), &bad);
    const QString compareOption = takeOption(QStringLiteral("--compare"), &bad);
    const int rounds = arguments.isEmpty() ? 7 : arguments.first().toInt();
    if (bad || rounds <= 0 || arguments.size() > 1) {
        std::fprintf(stderr, "usage: bench_search [rounds] [--keep FOLDER] [--compare SANDREL]\n");
        return 2;
    }
    const QString keep = keepOption.isEmpty() ? QString() : QDir(keepOption).absolutePath();
    const QString compareBinary
        = compareOption.isEmpty() ? QString() : QFileInfo(compareOption).absoluteFilePath();

    QTemporaryDir temporary;
    if (!keep.isEmpty())
        QDir().mkpath(keep);
    const QString work = keep.isEmpty() ? temporary.path() : keep;
    QString error = SandrelFixtures::makeInstaller(work, QStringLiteral("installer"),
        SandrelFixtures::configXml(), SandrelFixtures::Layout::Plain, BenchTools::sandrel());
    if (error.isEmpty() && !compareBinary.isEmpty()) {
        error = SandrelFixtures::makeInstaller(work, QStringLiteral("installer-compare"),
            SandrelFixtures::configXml(), SandrelFixtures::Layout::Plain, compareBinary);
    }
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const QString installer = work + QStringLiteral("/installer");
    const QString compareInstaller = work + QStringLiteral("/installer-compare");
    const bool comparing = !compareBinary.isEmpty();

    NginxServer server;
    const QList<int> sizes { 5000, 10000 };
    // The start-up's repository: one component below its category.
    for (const int size : QList<int> { 1 } + sizes) {
        const QString name = QStringLiteral("repository%1").arg(size);
        const QString repository = work + QLatin1Char('/') + name;
        // A kept repository is made once; one left half made by a run that was stopped is made
        // again.
        if (!QFile::exists(repository + QStringLiteral("/Updates.xml"))) {
            QDir(repository).removeRecursively();
            const QString packages = work + QStringLiteral("/packages%1").arg(size);
            QDir(packages).removeRecursively();
            error = makePackages(packages, size);
            if (error.isEmpty()) {
                error = runWithoutLimit(BenchTools::repogen(),
                    { QStringLiteral("--compression"), QStringLiteral("0"),
                        QStringLiteral("--app-name"), QStringLiteral("{AnyApplication}"),
                        repository, packages });
            }
            QDir(packages).removeRecursively();
        }
        if (error.isEmpty()
            && !QFile::link(repository, server.documentRoot() + QLatin1Char('/') + name)) {
            error = QStringLiteral("Cannot serve %1.").arg(repository);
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
    if (!keep.isEmpty()) {
        std::printf("kept in %s; one search: TMPDIR=... %s search --set-temp-repository %s\n",
            qPrintable(work), qPrintable(installer),
            qPrintable(QUrl::fromLocalFile(work + QStringLiteral("/repository5000")).toString()));
    }
    BenchTools::printLoad();

    using WholeProcess::median;
    using WholeProcess::medianRatio;
    // The ratio of the two sizes compares the two within each round, which takes them in
    // turns, the first size first in one round and second in the next: load that comes and goes
    // meets both alike.
    for (const bool http : { false, true }) {
        const char *transport = http ? "nginx" : "file";
        QVector<Sample> samples(sizes.size());
        const QString startUpPath = QStringLiteral("/repository1");
        const QString startUpRepository = http ? server.url(startUpPath).toString()
                                               : QUrl::fromLocalFile(work + startUpPath).toString();
        const int steps = comparing ? 4 : 3;
        for (int round = 0; round < rounds; ++round) {
            for (int turn = 0; turn < sizes.size(); ++turn) {
                const int which = round % 2 == 0 ? turn : sizes.size() - 1 - turn;
                const int size = sizes.at(which);
                Sample &sample = samples[which];
                const QString path = QStringLiteral("/repository%1").arg(size);
                const QString repository = http ? server.url(path).toString()
                                                : QUrl::fromLocalFile(work + path).toString();
                const QString index = work + path + QStringLiteral("/Updates.xml");
                // Every component is listed, the category components too.
                const int packages = size + size / PerCategory;
                Times search;
                Times compare;
                Times startUp;
                double parse = -1;
                for (int step = 0; step < steps; ++step) {
                    switch ((round + step) % steps) {
                    case 0:
                        search = timeSearch(installer, repository, packages);
                        break;
                    case 1:
                        startUp = timeSearch(installer, startUpRepository, 2);
                        break;
                    case 2:
                        parse = timePlainParse(index);
                        break;
                    default:
                        compare = timeSearch(compareInstaller, repository, packages);
                        break;
                    }
                }
                if (search.cpu < 0 || startUp.cpu < 0 || parse < 0
                    || (comparing && compare.cpu < 0)) {
                    return 1;
                }
                sample.search.append(search.wall);
                sample.startUp.append(startUp.wall);
                sample.parse.append(parse);
                sample.beyondStartUp.append(search.wall - startUp.wall);
                sample.beyondParse.append(search.wall - startUp.wall - parse);
                sample.overFloors.append(search.wall / (startUp.wall + parse));
                sample.searchCpu.append(search.cpu);
                sample.startUpCpu.append(startUp.cpu);
                sample.cpuBeyondStartUp.append(search.cpu - startUp.cpu);
                std::printf("%s, %d components, round %d: search %.3f s (processor %.2f s), "
                            "start-up %.3f s (processor %.2f s), plain parse %.4f s",
                    transport, size, round + 1, search.wall, search.cpu, startUp.wall, startUp.cpu,
                    parse);
                if (comparing) {
                    sample.compare.append(compare.wall);
                    sample.compareBeyondStartUp.append(compare.wall - startUp.wall);
                    sample.overCompare.append(search.wall / compare.wall);
                    sample.compareCpu.append(compare.cpu);
                    sample.compareCpuBeyondStartUp.append(compare.cpu - startUp.cpu);
                    std::printf(
                        ", compared build %.3f s (processor %.2f s)", compare.wall, compare.cpu);
                }
                std::printf("\n");
                std::fflush(stdout);
            }
        }
        for (int which = 0; which < sizes.size(); ++which) {
            const Sample &sample = samples.at(which);
            const int size = sizes.at(which);
            const QString index = work + QStringLiteral("/repository%1/Updates.xml").arg(size);
            const double beyond = median(sample.beyondStartUp);
            std::printf("search, %s, %d components: %.3f s; start-up (a search of one "
                        "component): %.3f s; xmllint --noout Updates.xml (%lld KiB): %.4f s\n",
                transport, size, median(sample.search), median(sample.startUp),
                qint64(QFileInfo(index).size() / 1024), median(sample.parse));
            const double beyondParse = median(sample.beyondParse);
            std::printf("  search less its start-up: %.3f s, %.1f us per package (the parse: "
                        "%.1f us); less the parse too: %+.3f s%s; search / (start-up + parse): "
                        "%.2f\n",
                beyond, beyond / size * 1e6, median(sample.parse) / size * 1e6, beyondParse,
                which == 0 && beyondParse > AimBeyondParseSeconds ? " (above the aim of 0.05 s)"
                                                                  : "",
                median(sample.overFloors));
            if (!http && which == 0)
                BenchTools::figure(
                    "search-5000-less-start-up-less-xmllint-s", beyondParse, AimBeyondParseSeconds);
            std::printf("  processor time: search %.3f s, start-up %.3f s, search less its "
                        "start-up %.3f s\n",
                median(sample.searchCpu), median(sample.startUpCpu),
                median(sample.cpuBeyondStartUp));
            if (comparing) {
                std::printf("  compared build: %.3f s, less the start-up %.3f s; search / "
                            "compared build: %.2f; processor time %.3f s, less the start-up "
                            "%.3f s\n",
                    median(sample.compare), median(sample.compareBeyondStartUp),
                    median(sample.overCompare), median(sample.compareCpu),
                    median(sample.compareCpuBeyondStartUp));
            }
        }
        const Sample &small = samples.at(0);
        const Sample &large = samples.at(1);
        const double ratio = medianRatio(large.beyondStartUp, small.beyondStartUp);
        std::printf("search, %s, ratio 10,000 / 5,000 (median of the rounds): less the start-up "
                    "%.2f%s, whole %.2f, processor time less the start-up %.2f\n",
            transport, ratio, ratio <= AimRatio ? "" : " (above the aim of 2.1)",
            medianRatio(large.search, small.search),
            medianRatio(large.cpuBeyondStartUp, small.cpuBeyondStartUp));
        if (!http) {
            BenchTools::figure("search-5000-less-start-up/xmllint",
                medianRatio(small.beyondStartUp, small.parse), 1.7);
            BenchTools::figure("search-10000/search-5000-less-start-up", ratio, AimRatio);
        }
        if (comparing) {
            std::printf("compared build, %s, ratio 10,000 / 5,000 (median of the rounds): less "
                        "the start-up %.2f, whole %.2f, processor time less the start-up %.2f\n",
                transport, medianRatio(large.compareBeyondStartUp, small.compareBeyondStartUp),
                medianRatio(large.compare, small.compare),
                medianRatio(large.compareCpuBeyondStartUp, small.compareCpuBeyondStartUp));
        }
    }
    return 0;
}
