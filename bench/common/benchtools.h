#pragma once

// What the benchmarks share besides the whole-process measures: which programs they measure and
// how they hand their figures to scripts/bench.
//
// The programs are those of the build the benchmark belongs to, unless the environment names
// others: SANDREL_BENCH_SANDREL (the executable an installer is made of) and
// SANDREL_BENCH_REPOGEN. So one benchmark build can measure a program built otherwise, say the
// one of an earlier revision, beside its own.
//
// A figure is a ratio (or, where the issue is an amount, a difference) measured in one run of
// the benchmark: a line "figure NAME VALUE aim AIM" on standard output, which scripts/bench
// collects into its table. The aim is what the figure should stay within; missing it is
// reported, not failed.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdio>

namespace BenchTools {

inline QString program(const char *variable, const char *builtIn)
{
    const QString named = qEnvironmentVariable(variable);
    return named.isEmpty() ? QString::fromLocal8Bit(builtIn) : named;
}

#ifdef SANDREL_BINARY
inline QString sandrel()
{
    return program("SANDREL_BENCH_SANDREL", SANDREL_BINARY);
}
#endif

#ifdef REPOGEN
inline QString repogen()
{
    return program("SANDREL_BENCH_REPOGEN", REPOGEN);
}
#endif

inline void figure(const QByteArray &name, double value, double aim)
{
    std::printf("figure %s %.3f aim %.3g%s\n", name.constData(), value, aim,
        value <= aim ? "" : " (above the aim)");
    std::fflush(stdout);
}

// The load of the machine as the benchmark begins: its figures are ratios of runs taken in
// turns, and the load says how far to trust them.
inline void printLoad()
{
    QFile load(QStringLiteral("/proc/loadavg"));
    const QByteArray line = load.open(QIODevice::ReadOnly) ? load.readLine() : QByteArray("?\n");
    std::printf("load average at the start: %s", line.constData());
    std::fflush(stdout);
}

} // namespace BenchTools
