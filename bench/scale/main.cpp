// How the bookkeeping of a run grows with the number of components, measured as ratios within
// one run of this program (the machine's load cancels out of them). Each section generates its
// own repositories of small components (one text file each) and reads them through file://.
//   install [n, default 1000]: install of n components (one that depends on all of them) and of
//       3n, and one sha1sum plus one 7zz x -mmt=1 -ai@list over the n payload archives.
//       Aims: n at most 2x the floor, 3n at most 3.5x n.
//   end [m, default 10000] [k, default 1000]: from a repository of m components, install of one
//       that pulls k dependencies: the time between its last log line and its exit (aim: at most
//       0.5 s), and the install of the same k named on the command line (aim: at most 1.1x).
//   remove [small, default 100] [large, default 3000]: rm of one component from an installation
//       of small and of large components (aim: large at most 1.3x small).
//   pending [MiB, default 1024]: install of one small component, once as it is and once right
//       after another program wrote MiB to a file on the same file system without waiting for
//       them to reach the disk (dd without a sync: its data is still pending when the install
//       runs); the file is removed after each round, which drops what is still pending. Aim:
//       with the pending data at most 1.2x without.
//   list [n, default 100]: list at n installed, wall time against processor time (aim: within
//       10 ms).
//   repogen [n, default 5000]: repogen --compression 0 of n and of 2n packages (aim: at most
//       2.2x).
// BENCH_SCALE_LOG names a file that collects the installers' logs; with BENCH_SCALE_KEEP set,
// the work folder stays. BENCH_SCALE_TMP names a folder (say one on tmpfs) below which the runs
// get their temporary folders, to tell the file system's cost of the temporary metadata apart:
// removing a folder costs a block discard on a file system mounted with "discard".
// Each ratio is the median of the ratios of the given rounds (the last argument, after "--runs",
// default 3); a round measures both sides of its ratios, the side that goes first alternating.
// Missing an aim is reported, not failed; the exit code is not 0 only when a run itself fails.
// Usage: bench_scale section [counts...] [--runs r]

#include "benchtools.h"
#include "sandrelfixtures.h"
#include "wholeprocess.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <QVector>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

int g_runs = 3;

QString componentName(int i)
{
    return QStringLiteral("c%1").arg(i, 5, 10, QLatin1Char('0'));
}

struct Outcome
{
    bool ok = false;
    double wall = 0;
    double cpu = 0;
    QByteArray output;
};

double childrenCpuSeconds()
{
    struct rusage usage;
    if (::getrusage(RUSAGE_CHILDREN, &usage) != 0)
        return 0;
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

Outcome runTimed(const QString &program, const QStringList &arguments,
    const QString &tmp = QString(), const QString &workingDirectory = QString())
{
    Outcome outcome;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!tmp.isEmpty())
        environment.insert(QStringLiteral("TMPDIR"), tmp);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    const double cpuBefore = childrenCpuSeconds();
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    const bool finished = process.waitForFinished(-1);
    outcome.wall = timer.nsecsElapsed() / 1e9;
    outcome.cpu = childrenCpuSeconds() - cpuBefore;
    outcome.output = process.readAll();
    outcome.ok
        = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!outcome.ok) {
        std::fprintf(stderr, "%s %s failed (exit code %d):\n%s\n", qPrintable(program),
            qPrintable(arguments.mid(0, 12).join(QLatin1Char(' '))), process.exitCode(),
            outcome.output.right(4000).constData());
    }
    return outcome;
}

// Package folders: components 0..count-1 without dependencies, and each extra one depending on
// the given range.
struct Extra
{
    QString name;
    int first;
    int count;
};

bool makePackages(const QString &folder, int count, const QList<Extra> &extras = {})
{
    const auto write = [&](const QString &name, const QString &dependencies) {
        const QString base = folder + QLatin1Char('/') + name;
        QString error = SandrelFixtures::writeFile(base + QLatin1String("/meta/package.xml"),
            QStringLiteral("<Package><DisplayName>%1</DisplayName><Description>Generated"
                           "</Description><Version>1.0</Version><ReleaseDate>2026-01-01"
                           "</ReleaseDate>%2</Package>\n")
                .arg(name,
                    dependencies.isEmpty()
                        ? QString()
                        : QStringLiteral("<Dependencies>%1</Dependencies>").arg(dependencies))
                .toUtf8());
        if (error.isEmpty()) {
            error = SandrelFixtures::writeFile(
                base + QStringLiteral("/data/%1/%1.txt").arg(name), name.toUtf8() + '\n');
        }
        if (!error.isEmpty())
            std::fprintf(stderr, "%s\n", qPrintable(error));
        return error.isEmpty();
    };
    for (int i = 0; i < count; ++i) {
        if (!write(componentName(i), QString()))
            return false;
    }
    for (const Extra &extra : extras) {
        QStringList dependencies;
        for (int i = extra.first; i < extra.first + extra.count; ++i)
            dependencies.append(componentName(i));
        if (!write(extra.name, dependencies.join(QLatin1Char(','))))
            return false;
    }
    return true;
}

// A repository of the packages and an installer reading it; returns the installer's path.
QString makeRepositoryAndInstaller(
    const QString &work, const QString &name, int count, const QList<Extra> &extras = {})
{
    const QString packages = work + QLatin1Char('/') + name + QLatin1String("-packages");
    const QString repository = work + QLatin1Char('/') + name + QLatin1String("-repository");
    if (!makePackages(packages, count, extras))
        return QString();
    if (!runTimed(BenchTools::repogen(),
            { QStringLiteral("--app-name"), QStringLiteral("{AnyApplication}"), repository,
                packages })
             .ok) {
        return QString();
    }
    QDir(packages).removeRecursively();
    const QString repositories = QStringLiteral("<Repository><Url>%1</Url></Repository>")
                                     .arg(QUrl::fromLocalFile(repository).toString());
    const QString error = SandrelFixtures::makeInstaller(work, name + QLatin1String("-installer"),
        SandrelFixtures::configXml({ { QStringLiteral("RemoteRepositories"), repositories },
            { QStringLiteral("MaintenanceToolName"), QStringLiteral("maintenancetool") } }),
        SandrelFixtures::Layout::Plain, BenchTools::sandrel());
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return QString();
    }
    return work + QLatin1Char('/') + name + QLatin1String("-installer");
}

QString repositoryOf(const QString &installer)
{
    QString base = installer;
    base.chop(QStringLiteral("-installer").size());
    return base + QLatin1String("-repository");
}

// The temporary folder of the runs below folder: its own, or one below BENCH_SCALE_TMP.
QString temporaryFolderOf(const QString &folder)
{
    const QString base = qEnvironmentVariable("BENCH_SCALE_TMP");
    const QString tmp = base.isEmpty()
        ? folder + QLatin1String("/tmp")
        : base + QLatin1Char('/') + QFileInfo(QFileInfo(folder).absolutePath()).fileName()
            + QLatin1Char('-') + QFileInfo(folder).fileName();
    QDir().mkpath(tmp);
    return tmp;
}

// Installs into a fresh target below work; returns the outcome, the target in *target.
Outcome install(const QString &work, const QString &installer, const QStringList &components,
    QString *target = nullptr)
{
    static int serial = 0;
    const QString folder = work + QStringLiteral("/run%1").arg(++serial);
    const QString tmp = temporaryFolderOf(folder);
    const Outcome outcome = runTimed(installer,
        QStringList { QStringLiteral("--root"), folder + QLatin1String("/target"),
            QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"),
            QStringLiteral("install") }
            + components,
        tmp);
    if (!qEnvironmentVariableIsSet("BENCH_SCALE_KEEP") && tmp != folder + QLatin1String("/tmp"))
        QDir().rmdir(tmp);
    // For a look at where a run spends its time: its log, each run's after the last.
    const QString log = qEnvironmentVariable("BENCH_SCALE_LOG");
    if (!log.isEmpty()) {
        QFile file(log);
        if (file.open(QIODevice::Append))
            file.write(outcome.output);
    }
    if (target)
        *target = folder + QLatin1String("/target");
    else if (!qEnvironmentVariableIsSet("BENCH_SCALE_KEEP"))
        QDir(folder).removeRecursively();
    return outcome;
}

// Rounds of measures: each round measures every side once, in the given order in even rounds
// and in the reverse order in odd ones, so that load that comes or goes during a round weighs on
// the sides alike. Per side, its time in each round; empty when a measure failed (a negative
// value).
QVector<QVector<double>> measureRounds(const QVector<std::function<double()>> &sides)
{
    QVector<QVector<double>> times(sides.size());
    for (int round = 0; round < g_runs; ++round) {
        for (int step = 0; step < sides.size(); ++step) {
            const int side = round % 2 == 0 ? step : sides.size() - 1 - step;
            const double value = sides.at(side)();
            if (value < 0)
                return {};
            times[side].append(value);
        }
    }
    return times;
}

using WholeProcess::median;
using WholeProcess::medianRatio;

void report(const char *what, double ratio, double aim)
{
    std::printf("%s: %.2f%s\n", what, ratio,
        ratio <= aim ? "" : qPrintable(QStringLiteral(" (above the aim of %1)").arg(aim)));
}

using BenchTools::figure;

int sectionInstall(const QString &work, int n)
{
    const QString small = makeRepositoryAndInstaller(
        work, QStringLiteral("n"), n, { { QStringLiteral("all"), 0, n } });
    const QString large = makeRepositoryAndInstaller(
        work, QStringLiteral("n3"), 3 * n, { { QStringLiteral("all"), 0, 3 * n } });
    if (small.isEmpty() || large.isEmpty())
        return 1;

    QStringList archives;
    QDirIterator it(
        repositoryOf(small), { QStringLiteral("*.7z") }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.endsWith(QLatin1String("meta.7z")) && !path.contains(QLatin1String("/all/")))
            archives.append(path);
    }
    const QString list = work + QLatin1String("/archives.txt");
    if (!SandrelFixtures::writeFile(list, archives.join(QLatin1Char('\n')).toUtf8() + '\n')
             .isEmpty()) {
        return 1;
    }
    const QVector<QVector<double>> times = measureRounds({
        [&]() {
            QTemporaryDir out;
            const Outcome sums = runTimed(QStringLiteral("sha1sum"), archives);
            const Outcome unpack = runTimed(QStringLiteral("7zz"),
                { QStringLiteral("x"), QStringLiteral("-mmt=1"), QStringLiteral("-y"),
                    QStringLiteral("-bd"), QLatin1String("-o") + out.path(), QStringLiteral("-an"),
                    QLatin1String("-ai@") + list });
            return sums.ok && unpack.ok ? sums.wall + unpack.wall : -1;
        },
        [&]() {
            const Outcome outcome = install(work, small, { QStringLiteral("all") });
            return outcome.ok ? outcome.wall : -1;
        },
        [&]() {
            const Outcome outcome = install(work, large, { QStringLiteral("all") });
            return outcome.ok ? outcome.wall : -1;
        },
    });
    if (times.isEmpty())
        return 1;
    std::printf("sha1sum and 7zz x -mmt=1 -ai@list of %d archives: %.3f s (median)\n",
        archives.size(), median(times.at(0)));
    std::printf("install of %d components: %.3f s\ninstall of %d components: %.3f s (medians)\n", n,
        median(times.at(1)), 3 * n, median(times.at(2)));
    report("install n / floor", medianRatio(times.at(1), times.at(0)), 2.0);
    report("install 3n / install n", medianRatio(times.at(2), times.at(1)), 3.5);
    const QByteArray name = QByteArray("install-") + QByteArray::number(n);
    figure(name + "/floor", medianRatio(times.at(1), times.at(0)), 2.0);
    figure(QByteArray("install-") + QByteArray::number(3 * n) + '/' + name,
        medianRatio(times.at(2), times.at(1)), 3.5);
    return 0;
}

// The time between the last log line (its stamp is milliseconds since the start) and the end
// of the process as this program saw it.
double afterLastLine(const Outcome &outcome)
{
    static const QRegularExpression stamp(
        QStringLiteral("^\\[(\\d+)\\]"), QRegularExpression::MultilineOption);
    double last = -1;
    auto it = stamp.globalMatch(QString::fromUtf8(outcome.output));
    while (it.hasNext())
        last = it.next().captured(1).toDouble() / 1000;
    return last < 0 ? -1 : outcome.wall - last;
}

int sectionEnd(const QString &work, int m, int k)
{
    const QString installer = makeRepositoryAndInstaller(
        work, QStringLiteral("m"), m, { { QStringLiteral("dep"), 0, k } });
    if (installer.isEmpty())
        return 1;
    QStringList named;
    for (int i = 0; i < k; ++i)
        named.append(componentName(i));
    double tail = -1;
    const QVector<QVector<double>> times = measureRounds({
        [&]() {
            const Outcome outcome = install(work, installer, { QStringLiteral("dep") });
            const double after = afterLastLine(outcome);
            if (!outcome.ok || after < 0)
                return -1.0;
            tail = tail < 0 ? after : qMin(tail, after);
            return outcome.wall;
        },
        [&]() {
            const Outcome outcome = install(work, installer, named);
            return outcome.ok ? outcome.wall : -1;
        },
    });
    if (times.isEmpty())
        return 1;
    std::printf("from %d components, install of one pulling %d: %.3f s, of the %d named: %.3f s "
                "(medians)\n",
        m, k, median(times.at(0)), k, median(times.at(1)));
    std::printf("between the last log line and the exit: %.3f s%s\n", tail,
        tail <= 0.5 ? "" : " (above the aim of 0.5 s)");
    report("named / resolved", medianRatio(times.at(1), times.at(0)), 1.1);
    return 0;
}

// One removal of a component from a fresh installation; its time, negative on failure.
double timeRemoval(const QString &work, const QString &installer, int count)
{
    return [&]() {
        QString target;
        if (!install(work, installer, { QStringLiteral("all") }, &target).ok)
            return -1.0;
        const QString tmp = temporaryFolderOf(QFileInfo(target).absolutePath());
        const Outcome outcome = runTimed(target + QLatin1String("/maintenancetool"),
            { QStringLiteral("--confirm-command"), QStringLiteral("rm"), componentName(count / 2) },
            tmp);
        if (tmp != QFileInfo(target).absolutePath() + QLatin1String("/tmp"))
            QDir().rmdir(tmp);
        QDir(QFileInfo(target).absolutePath()).removeRecursively();
        return outcome.ok ? outcome.wall : -1;
    }();
}

int sectionRemove(const QString &work, int small, int large)
{
    const QString smallInstaller = makeRepositoryAndInstaller(
        work, QStringLiteral("s"), small, { { QStringLiteral("all"), 0, small } });
    const QString largeInstaller = makeRepositoryAndInstaller(
        work, QStringLiteral("l"), large, { { QStringLiteral("all"), 0, large } });
    if (smallInstaller.isEmpty() || largeInstaller.isEmpty())
        return 1;
    // "all" needs every component: rm of one takes it along, as a real removal would.
    const QVector<QVector<double>> times = measureRounds({
        [&]() { return timeRemoval(work, smallInstaller, small); },
        [&]() { return timeRemoval(work, largeInstaller, large); },
    });
    if (times.isEmpty())
        return 1;
    std::printf("rm of one at %d installed: %.3f s, at %d installed: %.3f s (medians)\n", small,
        median(times.at(0)), large, median(times.at(1)));
    report("rm at large / rm at small", medianRatio(times.at(1), times.at(0)), 1.3);
    figure(QByteArray("rm-at-") + QByteArray::number(large) + "/rm-at-" + QByteArray::number(small),
        medianRatio(times.at(1), times.at(0)), 1.3);
    return 0;
}

int sectionPending(const QString &work, int mib)
{
    const QString installer = makeRepositoryAndInstaller(work, QStringLiteral("p"), 1);
    if (installer.isEmpty())
        return 1;
    // On the file system of the installations, as another program's download or build would be.
    const QString pending = work + QLatin1String("/pending.bin");
    const auto installOne = [&]() {
        const Outcome outcome = install(work, installer, { componentName(0) });
        return outcome.ok ? outcome.wall : -1;
    };
    const QVector<QVector<double>> times = measureRounds({
        installOne,
        [&]() {
            const Outcome written = runTimed(QStringLiteral("dd"),
                { QStringLiteral("if=/dev/zero"), QLatin1String("of=") + pending,
                    QStringLiteral("bs=1M"), QStringLiteral("count=%1").arg(mib),
                    QStringLiteral("status=none") });
            const double seconds = written.ok ? installOne() : -1;
            QFile::remove(pending);
            return seconds;
        },
    });
    if (times.isEmpty())
        return 1;
    std::printf("install of one small component: %.3f s, with %d MiB of another program's data "
                "pending: %.3f s (medians)\n",
        median(times.at(0)), mib, median(times.at(1)));
    report("with pending data / without", medianRatio(times.at(1), times.at(0)), 1.2);
    figure(QByteArray("install-1-with-") + QByteArray::number(mib) + "-MiB-pending/without",
        medianRatio(times.at(1), times.at(0)), 1.2);
    return 0;
}

int sectionList(const QString &work, int n)
{
    const QString installer = makeRepositoryAndInstaller(
        work, QStringLiteral("list"), n, { { QStringLiteral("all"), 0, n } });
    QString target;
    if (installer.isEmpty() || !install(work, installer, { QStringLiteral("all") }, &target).ok)
        return 1;
    Outcome best;
    const QString tmp = temporaryFolderOf(QFileInfo(target).absolutePath());
    for (int run = 0; run < qMax(g_runs, 5); ++run) {
        const Outcome outcome
            = runTimed(target + QLatin1String("/maintenancetool"), { QStringLiteral("list") }, tmp);
        if (!outcome.ok)
            return 1;
        if (run == 0 || outcome.wall - outcome.cpu < best.wall - best.cpu)
            best = outcome;
    }
    if (tmp != QFileInfo(target).absolutePath() + QLatin1String("/tmp"))
        QDir().rmdir(tmp);
    const double idle = best.wall - best.cpu;
    std::printf("list at %d installed: %.3f s wall, %.3f s processor, %.1f ms beyond%s\n", n,
        best.wall, best.cpu, idle * 1000, idle <= 0.010 ? "" : " (above the aim of 10 ms)");
    return 0;
}

int sectionRepogen(const QString &work, int n)
{
    // The processor times are printed beside the wall times: on a loaded machine the wall time
    // also holds the waits for a core and for the disk.
    const QString packagesN = work + QStringLiteral("/gen%1-packages").arg(n);
    const QString packages2N = work + QStringLiteral("/gen%1-packages").arg(2 * n);
    if (!makePackages(packagesN, n) || !makePackages(packages2N, 2 * n))
        return 1;
    QVector<double> cpuAtN;
    QVector<double> cpuAt2N;
    const auto generate = [&](int count, const QString &packages, QVector<double> *cpu) {
        const QString repository = work + QStringLiteral("/gen%1-repository").arg(count);
        const Outcome outcome = runTimed(BenchTools::repogen(),
            { QStringLiteral("--compression"), QStringLiteral("0"), QStringLiteral("--app-name"),
                QStringLiteral("{AnyApplication}"), repository, packages });
        QDir(repository).removeRecursively();
        if (!outcome.ok)
            return -1.0;
        cpu->append(outcome.cpu);
        return outcome.wall;
    };
    const QVector<QVector<double>> times = measureRounds({
        [&]() { return generate(n, packagesN, &cpuAtN); },
        [&]() { return generate(2 * n, packages2N, &cpuAt2N); },
    });
    QDir(packagesN).removeRecursively();
    QDir(packages2N).removeRecursively();
    if (times.isEmpty())
        return 1;
    std::printf("repogen of %d packages: %.3f s (%.3f s processor), of %d: %.3f s (%.3f s "
                "processor) (medians)\n",
        n, median(times.at(0)), median(cpuAtN), 2 * n, median(times.at(1)), median(cpuAt2N));
    report("2n / n", medianRatio(times.at(1), times.at(0)), 2.2);
    std::printf("2n / n in processor time: %.2f\n", medianRatio(cpuAt2N, cpuAtN));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    const int runsAt = arguments.indexOf(QStringLiteral("--runs"));
    if (runsAt >= 0 && runsAt + 1 < arguments.size()) {
        g_runs = arguments.at(runsAt + 1).toInt();
        arguments.erase(arguments.begin() + runsAt, arguments.begin() + runsAt + 2);
    }
    const QString section = arguments.value(0);
    const auto count = [&](int index, int fallback) {
        return arguments.size() > index ? arguments.at(index).toInt() : fallback;
    };
    QTemporaryDir work;
    // BENCH_SCALE_KEEP keeps the repositories, installers and installations for a closer look.
    if (qEnvironmentVariableIsSet("BENCH_SCALE_KEEP")) {
        work.setAutoRemove(false);
        std::printf("work folder: %s\n", qPrintable(work.path()));
    }
    if (g_runs <= 0 || !work.isValid()) {
        std::fprintf(stderr,
            "usage: bench_scale install|end|remove|list|repogen|pending [counts] "
            "[--runs r]\n");
        return 2;
    }
    BenchTools::printLoad();
    if (section == QLatin1String("install"))
        return sectionInstall(work.path(), count(1, 1000));
    if (section == QLatin1String("end"))
        return sectionEnd(work.path(), count(1, 10000), count(2, 1000));
    if (section == QLatin1String("remove"))
        return sectionRemove(work.path(), count(1, 100), count(2, 3000));
    if (section == QLatin1String("list"))
        return sectionList(work.path(), count(1, 100));
    if (section == QLatin1String("repogen"))
        return sectionRepogen(work.path(), count(1, 5000));
    if (section == QLatin1String("pending"))
        return sectionPending(work.path(), count(1, 1024));
    std::fprintf(
        stderr, "usage: bench_scale install|end|remove|list|repogen|pending [counts] [--runs r]\n");
    return 2;
}
