// The thread checker's suppression file may hide reports about Qt's own internals only: a race
// in our code must still be reported, even when Qt's thread start or Qt Test's function calls
// lie below it, when it passes through a toolkit function that a suppression names (a text's
// assignment, a queued call's functor, a pooled task), or when the toolkit frees what our code
// read. Meaningful only in a ThreadSanitizer build.

#include <QProcess>
#include <QtTest>

#if defined(__SANITIZE_THREAD__)
#define SANDREL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SANDREL_THREAD_SANITIZER 1
#endif
#endif

class tst_tsansuppressions : public QObject
{
    Q_OBJECT

private slots:
    void probeRace_isReported_data()
    {
        QTest::addColumn<QString>("probe");
        // A toolkit function the reported stacks must show, so that the probe really passes
        // where a suppression could hide it.
        QTest::addColumn<QString>("passesThrough");
        QTest::newRow("on QThread workers") << "raceOnQThreadWorkers" << "QThread";
        QTest::newRow("on the test's main thread") << "raceOnTestMainThread" << "QMetaMethod::invoke";
        QTest::newRow("through a text's assignment")
            << "raceThroughTextAssignment" << "QString::operator=";
        QTest::newRow("through a queued call") << "raceThroughQueuedCall" << "QtPrivate::FunctorCall";
        QTest::newRow("in a pooled task") << "raceInPooledTask" << "QtConcurrent::RunFunctionTask";
    }

    void probeRace_isReported()
    {
#ifndef SANDREL_THREAD_SANITIZER
        QSKIP("Not a ThreadSanitizer build.");
#endif
        QFETCH(QString, probe);
        QFETCH(QString, passesThrough);
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TSAN_OPTIONS",
            QStringLiteral("suppressions=%1:halt_on_error=1:exitcode=66").arg(TSAN_SUPPRESSIONS));
        process.setProcessEnvironment(environment);
        process.start(TSAN_PROBE, { probe });
        QVERIFY(process.waitForFinished(Deadline::Program));
        const QString errors = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(errors.contains("WARNING: ThreadSanitizer: data race"), qPrintable(errors));
        QVERIFY2(errors.contains("raceProbe"), qPrintable(errors));
        QVERIFY2(errors.contains(passesThrough), qPrintable(errors));
        QCOMPARE(process.exitCode(), 66);
    }
};

QTEST_GUILESS_MAIN(tst_tsansuppressions)
#include "tst_tsansuppressions.moc"
