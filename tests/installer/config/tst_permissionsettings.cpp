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

QTEST_GUILESS_MAIN(tst_PermissionSettings)

#include "tst_permissionsettings.moc"
