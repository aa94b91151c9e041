#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagercoretestaccess.h"
#include "installer/system/errors.h"
#include "lumotools/operations/updateoperation.h"
#include "lumotools/operations/updateoperationfactory.h"

#include "messagecapture.h"

#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <mutex>

using namespace Nuvex;

namespace {

// What the test operations did, and on which thread.
struct Journal
{
    std::mutex mutex;
    QStringList steps;
    QStringList arguments;
    bool stepOnMainThread = false;

    void add(const QString &step, const QStringList &args)
    {
        std::lock_guard<std::mutex> lock(mutex);
        steps.append(step);
        arguments = args;
        if (step != QLatin1String("backup"))
            stepOnMainThread |= QThread::currentThread() == qApp->thread();
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        steps.clear();
        arguments.clear();
        stepOnMainThread = false;
    }
};

Journal journal;

// Records its steps; its perform fails when the first argument is "fail" and throws the
// library's error when it is "throw".
class RecordingOperation : public LumoUpdater::UpdateOperation
{
public:
    explicit RecordingOperation(PackageManagerCore *core)
        : UpdateOperation(core)
    {
        setName(QStringLiteral("Recording"));
    }
    void backup() override { journal.add(QStringLiteral("backup"), arguments()); }
    bool performOperation() override
    {
        journal.add(QStringLiteral("perform"), arguments());
        if (arguments().value(0) == QLatin1String("throw"))
            throw Nuvex::Error(QStringLiteral("the perform step broke"));
        return arguments().value(0) != QLatin1String("fail");
    }
    bool undoOperation() override
    {
        journal.add(QStringLiteral("undo"), arguments());
        return true;
    }
    bool testOperation() override { return true; }
};

// Reports progress from its worker thread and then waits until the main thread has received
// it: a caller that blocked its event loop while waiting would never let it finish.
class ProgressOperation : public QObject, public LumoUpdater::UpdateOperation
{
    Q_OBJECT

public:
    explicit ProgressOperation(PackageManagerCore *core)
        : UpdateOperation(core)
    {
        setName(QStringLiteral("Progress"));
        connect(
            this, &ProgressOperation::progressChanged, qApp,
            [this](double) { m_received.release(); }, Qt::QueuedConnection);
    }
    void backup() override { }
    bool performOperation() override
    {
        emit progressChanged(0.5);
        return m_received.tryAcquire(1, 20000);
    }
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }

signals:
    void progressChanged(double progress);

private:
    QSemaphore m_received;
};

} // namespace

class tst_OperationStepping : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        auto &factory = LumoUpdater::UpdateOperationFactory::instance();
        factory.registerUpdateOperation<RecordingOperation>(QStringLiteral("Recording"));
        factory.registerUpdateOperation<ProgressOperation>(QStringLiteral("Progress"));
    }

    void init() { journal.clear(); }

    void operationExists_isExact()
    {
        PackageManagerCore core;
        QVERIFY(core.operationExists(QStringLiteral("Copy")));
        QVERIFY(!core.operationExists(QStringLiteral("copy")));
        QVERIFY(!core.operationExists(QStringLiteral("NoSuchOperation")));
    }

    void performOperation_unknownNameGivesFalse()
    {
        PackageManagerCore core;
        QVERIFY(!core.performOperation(QStringLiteral("NoSuchOperation"), { QStringLiteral("x") }));
        QVERIFY(journal.steps.isEmpty());
    }

    void performOperation_steps_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("succeeding perform") << QStringLiteral(
            "ok") << true << QStringList { QStringLiteral("backup"), QStringLiteral("perform") };
        QTest::newRow("failing perform is undone")
            << QStringLiteral("fail") << false
            << QStringList { QStringLiteral("backup"), QStringLiteral("perform"),
                   QStringLiteral("undo") };
    }

    void performOperation_steps()
    {
        QFETCH(QString, first);
        QFETCH(bool, result);
        QFETCH(QStringList, steps);
        PackageManagerCore core;
        QCOMPARE(core.performOperation(QStringLiteral("Recording"), { first }), result);
        QCOMPARE(journal.steps, steps);
        QVERIFY2(!journal.stepOnMainThread, "a step ran on the calling thread");
    }

    void performOperation_replacesVariables()
    {
        QTemporaryDir dir;
        PackageManagerCore core;
        core.setValue(QStringLiteral("TargetDir"), dir.path());
        QVERIFY(core.performOperation(QStringLiteral("Recording"),
            { QStringLiteral("@TargetDir@/x"), QStringLiteral("plain") }));
        QCOMPARE(journal.arguments,
            QStringList({ dir.path() + QStringLiteral("/x"), QStringLiteral("plain") }));
    }

    // The installation log shows each step's arguments, after variable replacement, with
    // secrets hidden; the operation itself gets them unchanged.
    void performOperation_logHidesSecrets()
    {
        QTemporaryDir dir;
        PackageManagerCore core;
        core.setValue(QStringLiteral("TargetDir"), dir.path());
        core.setValue(QStringLiteral("ProxySecret"), QStringLiteral("v4r-s3cret"));
        const QStringList arguments = { QStringLiteral("@TargetDir@/app.ini"),
            QStringLiteral("key=Proxy/Password"), QStringLiteral("value=@ProxySecret@"),
            QStringLiteral("--password"), QStringLiteral("0pt-s3cret"),
            QStringLiteral("https://bob:url-s3cret@example.org/r") };
        QStringList lines;
        {
            MessageCapture capture;
            QVERIFY(core.performOperation(QStringLiteral("Recording"), arguments));
            lines = capture.lines();
        }
        QCOMPARE(journal.arguments.value(2), QStringLiteral("value=v4r-s3cret"));
        QCOMPARE(journal.arguments.value(4), QStringLiteral("0pt-s3cret"));
        const QString logged = lines.join(QLatin1Char('\n'));
        QVERIFY2(!logged.contains(QLatin1String("s3cret")), qPrintable(logged));
        QVERIFY2(logged.contains(QStringLiteral("\t- arguments: %1/app.ini, key=Proxy/Password, "
                                                "value=****, --password, ****, "
                                                "https://bob@example.org/r")
                                     .arg(dir.path())),
            qPrintable(logged));
    }

    void performOperation_mkdirStaysInPlace()
    {
        QTemporaryDir dir;
        PackageManagerCore core;
        const QString made = dir.path() + QStringLiteral("/made/here");
        QVERIFY(core.performOperation(QStringLiteral("Mkdir"), { made }));
        QVERIFY(QFileInfo(made).isDir());
    }

    void performOperation_progressArrivesWhileWaiting()
    {
        PackageManagerCore core;
        QVERIFY(core.performOperation(QStringLiteral("Progress"), {}));
    }

    void performOperationThreaded_finishedStep()
    {
        PackageManagerCore core;
        RecordingOperation operation(&core);
        QVERIFY(PackageManagerCoreTestAccess::performOperationThreaded(
            &operation, LumoUpdater::UpdateOperation::Backup));
        operation.setArguments({ QStringLiteral("fail") });
        QVERIFY(!PackageManagerCoreTestAccess::performOperationThreaded(&operation));
        QVERIFY(PackageManagerCoreTestAccess::performOperationThreaded(
            &operation, LumoUpdater::UpdateOperation::Undo));
        QCOMPARE(journal.steps,
            QStringList(
                { QStringLiteral("backup"), QStringLiteral("perform"), QStringLiteral("undo") }));
    }

    // A step that throws hands its error, text included, to the waiting caller.
    void performOperationThreaded_errorReachesCaller()
    {
        PackageManagerCore core;
        RecordingOperation operation(&core);
        operation.setArguments({ QStringLiteral("throw") });
        QString message;
        try {
            PackageManagerCoreTestAccess::performOperationThreaded(&operation);
        } catch (const Error &error) {
            message = error.message();
        } catch (...) {
            message = QStringLiteral("another exception");
        }
        QCOMPARE(message, QStringLiteral("the perform step broke"));
        QCOMPARE(journal.steps, QStringList { QStringLiteral("perform") });
    }
};

QTEST_MAIN(tst_OperationStepping)

#include "tst_operationstepping.moc"
