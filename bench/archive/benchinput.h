#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The benchmarks' input, made at run time: a folder of files, half words of text and half
// random bytes, of about the given total size.
void makeBenchInput(const QString &folder, qint64 totalBytes);

// Runs 7zz with the arguments and returns the wall time in seconds; exits on failure.
double run7zz(const QStringList &arguments);

// What both benchmarks start from: the size in MiB from the first argument (default 200),
// the rounds from the second (default 3), and the input made in a temporary folder.
struct BenchSetup
{
    explicit BenchSetup(const QStringList &arguments);

    qint64 size;
    int rounds;
    QTemporaryDir work;
    QStringList sources;
};
