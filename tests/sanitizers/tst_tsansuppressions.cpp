// The thread checker's suppression file may hide reports about Qt's own internals only: a race
// in our code must still be reported, even when Qt's thread start or Qt Test's function calls
// lie below it. Meaningful only in a ThreadSanitizer build.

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
        QTest::newRow("on QThread workers") << "raceOnQThreadWorkers";
        QTest::newRow("on the test's main thread") << "raceOnTestMainThread";
    }

    void probeRace_isReported()
    {
#ifndef SANDREL_THREAD_SANITIZER
        QSKIP("Not a ThreadSanitizer build.");
#endif
        QFETCH(QString, probe);
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TSAN_OPTIONS",
            QStringLiteral("suppressions=%1:halt_on_error=1:exitcode=66").arg(TSAN_SUPPRESSIONS));
        process.setProcessEnvironment(environment);
        process.start(TSAN_PROBE, { probe });
        QVERIFY(process.waitForFinished(60000));
        const QString errors = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(errors.contains("WARNING: ThreadSanitizer: data race"), qPrintable(errors));
        QVERIFY2(errors.contains("raceProbeWrite"), qPrintable(errors));
        QCOMPARE(process.exitCode(), 66);
    }
};

QTEST_GUILESS_MAIN(tst_tsansuppressions)
#include "tst_tsansuppressions.moc"
