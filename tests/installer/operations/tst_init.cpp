/*
 * Checks the process-wide effects of the installer's start-up call: which operations the factory
 * can build, whether the downloader follows redirects, which Qt message handler is active, and
 * which images are reachable in the resource tree. Qt Test runs the private slots in the order
 * they are declared, so the first one can look at the state before the call as well as after it.
 * The resource checks that follow make no such call themselves and run on the state the first slot
 * leaves behind.
 */
#include "installer/startup/init.h"
#include "installer/system/loggingutils.h"
#include "lumotools/download/filedownloaderfactory.h"
#include "lumotools/operations/updateoperationfactory.h"

#include <QFile>
#include <QImage>
#include <QtTest>

#include <memory>

using LumoUpdater::UpdateOperation;
using LumoUpdater::UpdateOperationFactory;

namespace {

QStringList installerLevelOperations()
{
    return { QStringLiteral("CreateShortcut"), QStringLiteral("CreateDesktopEntry"),
        QStringLiteral("CreateLocalRepository"), QStringLiteral("Extract"),
        QStringLiteral("GlobalConfig"), QStringLiteral("EnvironmentVariable"),
        QStringLiteral("RegisterFileType"), QStringLiteral("SelfRestart"),
        QStringLiteral("InstallIcons"), QStringLiteral("Execute"),
        QStringLiteral("FakeStopProcessForUpdate"), QStringLiteral("CreateLink"),
        QStringLiteral("SimpleMoveFile"), QStringLiteral("CopyDirectory"),
        QStringLiteral("Replace"), QStringLiteral("LineReplace"), QStringLiteral("MinimumProgress"),
        QStringLiteral("License"), QStringLiteral("ConsumeOutput"), QStringLiteral("Settings") };
}

// Checked only after start-up; unlike the list above, nothing is asserted about these names
// beforehand.
QStringList basicOperations()
{
    return { QStringLiteral("Copy"), QStringLiteral("Move"), QStringLiteral("Delete"),
        QStringLiteral("Mkdir"), QStringLiteral("Rmdir"), QStringLiteral("AppendFile"),
        QStringLiteral("PrependFile") };
}

} // namespace

class tst_Init : public QObject
{
    Q_OBJECT

private slots:
    // Runs first: the factory and the resources are process-wide.
    void init_registersOperationsResourcesAndMessageHandler()
    {
        UpdateOperationFactory &factory = UpdateOperationFactory::instance();
        for (const QString &name : installerLevelOperations())
            QVERIFY2(!factory.containsProduct(name), qPrintable(name));

        QVERIFY(!LumoUpdater::FileDownloaderFactory::followRedirects());
        Nuvex::init();
        QVERIFY(LumoUpdater::FileDownloaderFactory::followRedirects());

        for (const QString &name : basicOperations() + installerLevelOperations()) {
            QVERIFY2(factory.containsProduct(name), qPrintable(name));
            const std::unique_ptr<UpdateOperation> operation(factory.create(name, nullptr));
            QVERIFY2(operation, qPrintable(name));
            QCOMPARE(operation->name(), name);
            QVERIFY(operation->testOperation());
        }
        // Product names are case-sensitive: "Execute" was built in the loop above, while "execute"
        // gives a null pointer.
        QVERIFY(!factory.create(QStringLiteral("execute"), nullptr));

        // The process-wide handler is the logging handler's entry point.
        const QtMessageHandler handler = qInstallMessageHandler(nullptr);
        // Passing null above fetched the current handler but also reset Qt to its default one, so
        // it is put back before any check can leave the function.
        qInstallMessageHandler(handler);
        QVERIFY(handler == &Nuvex::LoggingHandler::installedMessageHandler);
    }

    void resources_areAtTheRootOfTheResourceTree_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        QTest::newRow("install") << "install.png" << QSize(16, 16);
        QTest::newRow("uninstall") << "uninstall.png" << QSize(16, 16);
        QTest::newRow("keep installed") << "keepinstalled.png" << QSize(16, 16);
        QTest::newRow("keep uninstalled") << "keepuninstalled.png" << QSize(16, 16);
        QTest::newRow("installer png") << "installer.png" << QSize(128, 128);
        QTest::newRow("installer ico") << "installer.ico" << QSize(128, 128);
        // A default QSize is invalid, which sends this row to the signature check instead of the
        // image check.
        QTest::newRow("installer icns") << "installer.icns" << QSize();
    }

    void resources_areAtTheRootOfTheResourceTree()
    {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        const QString path = QStringLiteral(":/") + name;
        QVERIFY(QFile::exists(path));
        if (size.isValid()) {
            const QImage image(path);
            QCOMPARE(image.size(), size);
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // An icns file starts with these four ASCII bytes, so the check needs no image plugin
            // for the format.
            QCOMPARE(file.read(4), QByteArray("icns"));
        }
    }
};

QTEST_GUILESS_MAIN(tst_Init)
#include "tst_init.moc"
