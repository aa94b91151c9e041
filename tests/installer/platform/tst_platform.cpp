#include "installer/platform/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

class tst_Platform : public QObject
{
    Q_OBJECT

private slots:
    void containingBundle_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("bundle");
        QTest::newRow("inside") << "Tool.app/Contents/Resources/x"
                                << "Tool.app";
        QTest::newRow("bundle itself") << "Tool.app"
                                       << "Tool.app";
        QTest::newRow("named like one, no MacOS folder") << "Fake.app/Contents"
                                                         << "";
        QTest::newRow("plain folder") << "plain/x"
                                      << "";
    }

    void containingBundle()
    {
        QFETCH(QString, path);
        QFETCH(QString, bundle);
        QTemporaryDir dir;
        QDir(dir.path()).mkpath("Tool.app/Contents/MacOS");
        QDir(dir.path()).mkpath("Tool.app/Contents/Resources");
        QDir(dir.path()).mkpath("Fake.app/Contents");
        QDir(dir.path()).mkpath("plain");
        QCOMPARE(Nuvex::Platform::containingBundle(dir.filePath(path)),
            bundle.isEmpty() ? QString() : dir.filePath(bundle));
    }

    void relocationTarget_defaultsToToolFolderAndTakesTestFolder()
    {
        // A plain executable: the maintenance tool's folder is its own.
        QCOMPARE(Nuvex::Platform::relocationTarget(),
            QDir::cleanPath(QCoreApplication::applicationDirPath()));
        Nuvex::Platform::setRelocationTarget(QStringLiteral("/elsewhere/x/"));
        QCOMPARE(Nuvex::Platform::relocationTarget(), QStringLiteral("/elsewhere/x"));
        Nuvex::Platform::setRelocationTarget(QString());
        QCOMPARE(Nuvex::Platform::relocationTarget(),
            QDir::cleanPath(QCoreApplication::applicationDirPath()));
    }
};

QTEST_GUILESS_MAIN(tst_Platform)
#include "tst_platform.moc"
