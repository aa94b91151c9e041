#include "installer/config/permissionsettings.h"
#include "installer/config/repository.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace Nuvex;

static int mode(const QString &path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return int(status.st_mode & 07777);
}

static bool setMode(const QString &path, int mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

class tst_PermissionSettings : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void fileWithoutCredentials_becomesReadableByAll()
    {
        const QString path = m_dir.filePath("plain.ini");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QVERIFY(setMode(path, 0600));
        {
            PermissionSettings settings(path, QSettings::IniFormat);
            settings.setValue("Variables/TargetDir", "/opt/product");
            QVERIFY(!settings.holdsCredentials());
        }
        QCOMPARE(mode(path), 0644);
        QCOMPARE(QSettings(path, QSettings::IniFormat).value("Variables/TargetDir").toString(),
            QLatin1String("/opt/product"));
    }

    void fileWithCredentials_staysOwnerOnly_data()
    {
        QTest::addColumn<bool>("repository");
        QTest::addColumn<int>("initialMode");
        QTest::newRow("repository password, file was 0644") << true << 0644;
        QTest::newRow("repository password, new file") << true << -1;
        QTest::newRow("password key, file was 0600") << false << 0600;
    }

    void fileWithCredentials_staysOwnerOnly()
    {
        QFETCH(bool, repository);
        QFETCH(int, initialMode);

        const QString path
            = m_dir.filePath(QString::fromLatin1("secret-%1.ini").arg(QTest::currentDataTag()));
        if (initialMode >= 0) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            QVERIFY(setMode(path, initialMode));
        }
        {
            PermissionSettings settings(path, QSettings::IniFormat);
            if (repository) {
                Repository withPassword(QUrl("https://example.com/repo"), true);
                withPassword.setUsername("user");
                withPassword.setPassword("secret");
                settings.setValue(
                    "DefaultRepositories", QVariantList { QVariant::fromValue(withPassword) });
            } else {
                settings.setValue("Network/ProxyPassword", "secret");
            }
            QVERIFY(settings.holdsCredentials());
        }
        QCOMPARE(mode(path), 0600);
    }

    // Another process (the privileged server, a later run) may open the file before it ever used
    // a repository: the secret must still be recognised and must survive a rewrite.
    void fileWithCredentials_staysOwnerOnlyWhenRewrittenByFreshProcess()
    {
        const QString path = m_dir.filePath("fresh.ini");
        {
            PermissionSettings settings(path, QSettings::IniFormat);
            Repository withPassword(QUrl("https://example.com/repo"), true);
            withPassword.setPassword("secret");
            settings.setValue(
                "DefaultRepositories", QVariantList { QVariant::fromValue(withPassword) });
        }
        QCOMPARE(mode(path), 0600);

        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), { "--touch-settings", path });
        QVERIFY(child.waitForFinished());
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);

        QCOMPARE(mode(path), 0600);
        const QVariantList repositories
            = QSettings(path, QSettings::IniFormat).value("DefaultRepositories").toList();
        QCOMPARE(repositories.size(), 1);
        QCOMPARE(repositories.first().value<Repository>().password(), QLatin1String("secret"));
    }

    void repositoryWithoutPassword_isNoCredential()
    {
        PermissionSettings settings(m_dir.filePath("open.ini"), QSettings::IniFormat);
        settings.setValue("DefaultRepositories",
            QVariantList {
                QVariant::fromValue(Repository(QUrl("https://example.com/repo"), true)) });
        settings.setValue("Network/ProxyPassword", QString());
        QVERIFY(!settings.holdsCredentials());
    }

    void settingsWithoutFile_touchNothing()
    {
        const QString previous = QDir::currentPath();
        QTemporaryDir empty;
        QVERIFY(empty.isValid());
        QVERIFY(QDir::setCurrent(empty.path()));
        const auto restore = qScopeGuard([&previous] { QDir::setCurrent(previous); });
        {
            PermissionSettings settings(QString(), QSettings::IniFormat);
            QVERIFY(settings.fileName().isEmpty());
            settings.setValue("key", "value");
        }
        QVERIFY(QDir(empty.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Child mode: change one value of a settings file in a process that has used no repository.
    if (argc == 3 && qstrcmp(argv[1], "--touch-settings") == 0) {
        PermissionSettings settings(QString::fromLocal8Bit(argv[2]), QSettings::IniFormat);
        settings.setValue("Variables/Touched", true);
        return 0;
    }
    tst_PermissionSettings test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_permissionsettings.moc"
