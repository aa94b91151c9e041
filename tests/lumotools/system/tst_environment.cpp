/*
 * Checks the shared Environment object, which lays temporary values over the process's own
 * variables, for single lookups through value() and for a whole QProcessEnvironment through
 * applyTo(). The tests work on the one instance and do not take their temporary values back, so
 * each test uses keys of its own to stay independent of the others.
 */
#include "lumotools/system/environment.h"

#include <QTest>

#include <thread>
#include <vector>

using LumoUpdater::Environment;

class tst_Environment : public QObject
{
    Q_OBJECT

private slots:
    void value_prefersTemporaryValueEvenWhenEmpty();
    void applyTo_replacesOnlyTemporaryValues();
    void concurrentReadersAndWriters();
};

void tst_Environment::value_prefersTemporaryValueEvenWhenEmpty()
{
    qputenv("SANDREL_ENV_SYSTEM", "system");
    Environment &environment = Environment::instance();
    QCOMPARE(environment.value("SANDREL_ENV_SYSTEM", "default"), QString("system"));
    QCOMPARE(environment.value("SANDREL_ENV_UNSET", "default"), QString("default"));

    // An empty temporary value still counts as set: the lookup gives "", not "system" and not the
    // default.
    environment.setTemporaryValue("SANDREL_ENV_SYSTEM", "");
    QCOMPARE(environment.value("SANDREL_ENV_SYSTEM", "default"), QString(""));
    environment.setTemporaryValue("SANDREL_ENV_SYSTEM", "temporary");
    QCOMPARE(environment.value("SANDREL_ENV_SYSTEM"), QString("temporary"));
    // The process's own environment is left alone.
    QCOMPARE(qgetenv("SANDREL_ENV_SYSTEM"), QByteArray("system"));
    QCOMPARE(&Environment::instance(), &environment);
}

void tst_Environment::applyTo_replacesOnlyTemporaryValues()
{
    Environment::instance().setTemporaryValue("SANDREL_ENV_APPLIED", "new");
    QProcessEnvironment base;
    base.insert("SANDREL_ENV_APPLIED", "old");
    base.insert("SANDREL_ENV_OTHER", "kept");
    // The result is a separate copy: base still holds "old" afterwards.
    const QProcessEnvironment applied = Environment::instance().applyTo(base);
    QCOMPARE(applied.value("SANDREL_ENV_APPLIED"), QString("new"));
    QCOMPARE(applied.value("SANDREL_ENV_OTHER"), QString("kept"));
    QCOMPARE(base.value("SANDREL_ENV_APPLIED"), QString("old"));
}

void tst_Environment::concurrentReadersAndWriters()
{
    // Operations set and read values on their worker threads.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            const QString key = QString("SANDREL_ENV_THREAD_%1").arg(t);
            for (int i = 0; i < 2000; ++i) {
                Environment::instance().setTemporaryValue(key, QString::number(i));
                // All four threads read the key that thread 0 keeps rewriting, so reads and writes
                // of one entry overlap. The result is ignored because it depends on timing.
                Environment::instance().value("SANDREL_ENV_THREAD_0");
                Environment::instance().applyTo(QProcessEnvironment());
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    // Each key has a single writer that counts from 0 to 1999, so the last value is 1999 however
    // the threads interleave.
    for (int t = 0; t < 4; ++t)
        QCOMPARE(Environment::instance().value(QString("SANDREL_ENV_THREAD_%1").arg(t)),
            QString("1999"));
}

QTEST_GUILESS_MAIN(tst_Environment)

#include "tst_environment.moc"
