#pragma once

// Whole-process measurements for the benchmarks. Every program runs under /usr/bin/time, which
// reports the peak resident memory of exactly that process: a child of a small program does not
// inherit a large parent's image in its count, as one started by the benchmark itself would. The
// wall time is taken around it. Runs of a program and of its floor alternate within one sitting,
// and the ratios are the medians of the ratios of each round, so a machine that other work loads
// unevenly shifts both sides of a ratio alike.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace WholeProcess {

struct Command
{
    QString program;
    QStringList arguments;
};

struct Measure
{
    double seconds = -1;
    // The peak resident memory: of the one process, or for several at once the most that those
    // running at the same time held together, each counted at its own peak.
    long peakKiB = -1;
    bool ok() const { return seconds >= 0; }
};

inline double median(QVector<double> values)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    const int middle = values.size() / 2;
    return values.size() % 2 ? values.at(middle) : (values.at(middle - 1) + values.at(middle)) / 2;
}

// The median of the rounds' own ratios: a ratio is taken within one round, never between the
// sides' times of different rounds.
inline double medianRatio(const QVector<double> &top, const QVector<double> &bottom)
{
    QVector<double> ratios;
    for (int round = 0; round < qMin(top.size(), bottom.size()); ++round) {
        if (bottom.at(round) > 0)
            ratios.append(top.at(round) / bottom.at(round));
    }
    return median(ratios);
}

inline QString mib(long kib)
{
    return kib < 0 ? QStringLiteral("?") : QString::number(kib / 1024.0, 'f', 1);
}

// Runs chains of commands, the commands of a chain one after another, at most `width` chains at
// once; any command that fails fails the whole measure (after the running ones end).
inline Measure runChains(const QList<QList<Command>> &chains, int width,
    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    struct Running
    {
        std::unique_ptr<QProcess> process;
        QList<Command> rest;
        QString peakFile;
        qint64 startedNs = 0;
    };
    struct Span
    {
        qint64 startNs;
        qint64 endNs;
        long peakKiB;
    };

    QTemporaryDir peaks;
    QElapsedTimer clock;
    QEventLoop loop;
    QList<QList<Command>> waiting = chains;
    QVector<Running *> running;
    QVector<Span> spans;
    bool failed = false;
    int counter = 0;

    std::function<void(Running *)> startNext;
    std::function<void()> fill = [&] {
        while (!failed && running.size() < width && !waiting.isEmpty()) {
            auto *slot = new Running;
            slot->rest = waiting.takeFirst();
            running.append(slot);
            startNext(slot);
        }
        if (running.isEmpty())
            loop.quit();
    };
    startNext = [&](Running *slot) {
        if (failed || slot->rest.isEmpty()) {
            running.removeOne(slot);
            delete slot;
            fill();
            return;
        }
        const Command command = slot->rest.takeFirst();
        slot->peakFile = peaks.filePath(QString::number(counter++));
        slot->process.reset(new QProcess);
        slot->process->setProcessEnvironment(environment);
        slot->process->setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(slot->process.get(),
            QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
            [&, slot, command](int exitCode, QProcess::ExitStatus status) {
                const qint64 endNs = clock.nsecsElapsed();
                QFile peakFile(slot->peakFile);
                long peak = -1;
                if (peakFile.open(QIODevice::ReadOnly)) {
                    const QList<QByteArray> lines = peakFile.readAll().trimmed().split('\n');
                    peak = lines.last().trimmed().toLong();
                }
                spans.append({ slot->startedNs, endNs, peak });
                const QByteArray output = slot->process->readAll();
                if (status != QProcess::NormalExit || exitCode != 0) {
                    std::fprintf(stderr, "%s %s failed (exit code %d):\n%s\n",
                        qPrintable(command.program),
                        qPrintable(command.arguments.join(QLatin1Char(' '))), exitCode,
                        output.right(4000).constData());
                    failed = true;
                }
                slot->process.release()->deleteLater();
                startNext(slot);
            });
        QObject::connect(slot->process.get(), &QProcess::errorOccurred,
            [&, slot, command](QProcess::ProcessError error) {
                if (error != QProcess::FailedToStart)
                    return;
                std::fprintf(stderr, "%s cannot be started\n", qPrintable(command.program));
                failed = true;
                slot->process.release()->deleteLater();
                startNext(slot);
            });
        slot->startedNs = clock.nsecsElapsed();
        slot->process->start(QStringLiteral("/usr/bin/time"),
            QStringList { QStringLiteral("-q"), QStringLiteral("-f"), QStringLiteral("%M"),
                QStringLiteral("-o"), slot->peakFile, command.program }
                + command.arguments);
    };

    clock.start();
    QMetaObject::invokeMethod(&loop, fill, Qt::QueuedConnection);
    loop.exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (failed)
        return Measure();

    // The most held at once: each process at its own peak from its start to its end.
    QVector<QPair<qint64, long>> events;
    bool peaksKnown = true;
    for (const Span &span : qAsConst(spans)) {
        peaksKnown = peaksKnown && span.peakKiB >= 0;
        events.append({ span.startNs, span.peakKiB });
        events.append({ span.endNs, -span.peakKiB });
    }
    std::sort(events.begin(), events.end(), [](const auto &a, const auto &b) {
        return a.first != b.first ? a.first < b.first : a.second < b.second;
    });
    long held = 0;
    long most = 0;
    for (const auto &event : qAsConst(events)) {
        held += event.second;
        most = std::max(most, held);
    }
    Measure measure;
    measure.seconds = seconds;
    measure.peakKiB = peaksKnown ? most : -1;
    return measure;
}

inline Measure runOne(const Command &command,
    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    return runChains({ { command } }, 1, environment);
}

} // namespace WholeProcess
