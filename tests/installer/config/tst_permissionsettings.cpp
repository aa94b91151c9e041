#include "installer/config/permissionsettings.h"
#include "installer/config/repository.h"
#include "installer/system/ownedtemporaryfolder.h"

#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A child keeps its private copies of settings files in its temporary folder: one of the test's
// own, so that a child killed in the middle of a save leaves nothing in the system's.
static void giveTemporaryFolder(QProcess &child, const QTemporaryDir &folder)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), folder.path());
    child.setProcessEnvironment(environment);
}

static Repository repositoryWithPassword()
{
    Repository repository(QUrl("https://example.com/repo"), true);
    repository.setUsername("user");
    repository.setPassword("secret");
    return repository;
}

// Child mode: stores a repository password and saves it, first through the given way, then
// through the event loop, then in turns until it is killed; "saved" after the first two saves.
static int saveWithPassword(const QString &path, const QString &firstSave)
{
    PermissionSettings settings(path, QSettings::IniFormat);
    settings.setValue(
        "DefaultRepositories", QVariantList { QVariant::fromValue(repositoryWithPassword()) });
    if (firstSave == QLatin1String("sync"))
        settings.sync();
    else
        QCoreApplication::processEvents();
    settings.setValue("Variables/Second", true);
    QCoreApplication::processEvents();
    fputs("saved\n", stdout);
    fflush(stdout);
    for (int i = 0;; ++i) {
        settings.setValue("Variables/Count", i);
        if (i % 2)
            settings.sync();
        else
            QCoreApplication::processEvents();
    }
}

// Child mode only: the process ends at the first chmod() of this path, as a crash between two
// steps of a save would end it there.
static QByteArray s_killAtChmodOf;

extern "C" int chmod(const char *path, mode_t mode) noexcept
{
    if (!s_killAtChmodOf.isEmpty() && s_killAtChmodOf == path)
        ::raise(SIGKILL);
    using Chmod = int (*)(const char *, mode_t);
    static const auto next = reinterpret_cast<Chmod>(::dlsym(RTLD_NEXT, "chmod"));
    return next(path, mode);
}

// Child mode: stores a repository password and saves it once; a chmod() of the file ends the
// process.
static int saveKilledAtChmod(const QString &path)
{
    s_killAtChmodOf = QFile::encodeName(path);
    PermissionSettings settings(path, QSettings::IniFormat);
    settings.setValue(
        "DefaultRepositories", QVariantList { QVariant::fromValue(repositoryWithPassword()) });
    settings.sync();
    return 0;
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

    void fileOfItsOwnChoice_modeChangesOnlyWhenWritten_data()
    {
        QTest::addColumn<bool>("change");
        QTest::addColumn<int>("finalMode");
        QTest::newRow("only read") << false << 0600;
        QTest::newRow("a value changed") << true << 0644;
    }

    // Settings in the file the toolkit chooses (organization and application): a save gives a
    // file without password the plain mode, but settings only read leave the file as it was.
    void fileOfItsOwnChoice_modeChangesOnlyWhenWritten()
    {
        QFETCH(bool, change);
        QFETCH(int, finalMode);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
        const QString path = dir.filePath("Org/App.ini");
        QSettings(path, QSettings::IniFormat).setValue("Mine/Key", "mine");
        QVERIFY(setMode(path, 0600));
        {
            PermissionSettings settings(QSettings::IniFormat, QSettings::UserScope, "Org", "App");
            QCOMPARE(settings.fileName(), path);
            QCOMPARE(settings.value("Mine/Key").toString(), QLatin1String("mine"));
            if (change)
                settings.setValue("Mine/Other", "other");
            settings.sync();
        }
        QCOMPARE(mode(path), finalMode);
        QCOMPARE(QSettings(path, QSettings::IniFormat).value("Mine/Key").toString(),
            QLatin1String("mine"));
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

        QTemporaryDir childTemp;
        QProcess child;
        giveTemporaryFolder(child, childTemp);
        child.start(QCoreApplication::applicationFilePath(), { "--touch-settings", path });
        QVERIFY(child.waitForFinished(Deadline::Program));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);

        QCOMPARE(mode(path), 0600);
        const QVariantList repositories
            = QSettings(path, QSettings::IniFormat).value("DefaultRepositories").toList();
        QCOMPARE(repositories.size(), 1);
        QCOMPARE(repositories.first().value<Repository>().password(), QLatin1String("secret"));
    }

    // Whatever saves the file (sync(), the event loop, nothing after a crash), a password in it is
    // never readable by others: every observation of every file in the folder finds it so.
    void savesWithPassword_ownerOnlyAtEveryObservation_data()
    {
        QTest::addColumn<QString>("firstSave");
        QTest::addColumn<int>("initialMode");
        QTest::newRow("first save by sync, new file") << "sync" << -1;
        QTest::newRow("first save by event loop, new file") << "event" << -1;
        QTest::newRow("first save by sync, file was 0644") << "sync" << 0644;
        QTest::newRow("first save by event loop, file was 0644") << "event" << 0644;
    }

    void savesWithPassword_ownerOnlyAtEveryObservation()
    {
        QFETCH(QString, firstSave);
        QFETCH(int, initialMode);
        QTemporaryDir dir;
        const QString path = dir.filePath("maintenance.ini");
        if (initialMode >= 0) {
            QSettings(path, QSettings::IniFormat).setValue("Variables/TargetDir", "/opt/product");
            QVERIFY(setMode(path, initialMode));
        }

        // Mode and content are taken from one descriptor, so a file swapped in between cannot
        // mislead the observation.
        QStringList exposed;
        int observations = 0;
        const auto observe = [&] {
            const QFileInfoList entries
                = QDir(dir.path()).entryInfoList(QDir::Files | QDir::Hidden);
            for (const QFileInfo &entry : entries) {
                const int fd = ::open(QFile::encodeName(entry.filePath()).constData(), O_RDONLY);
                if (fd < 0)
                    continue;
                struct stat status;
                QFile file;
                if (::fstat(fd, &status) == 0 && file.open(fd, QIODevice::ReadOnly)
                    && file.readAll().contains("DefaultRepositories")) {
                    ++observations;
                    if (status.st_mode & 077)
                        exposed << QString("%1 %2")
                                       .arg(entry.fileName())
                                       .arg(status.st_mode & 07777, 0, 8);
                }
                ::close(fd);
            }
        };

        QTemporaryDir childTemp;
        QProcess child;
        giveTemporaryFolder(child, childTemp);
        child.start(
            QCoreApplication::applicationFilePath(), { "--save-with-password", path, firstSave });
        QVERIFY(child.waitForStarted(Deadline::Program));
        QByteArray output;
        QElapsedTimer timer;
        timer.start();
        while (!output.contains("saved") && child.state() == QProcess::Running
            && timer.elapsed() < Deadline::Program) {
            observe();
            child.waitForReadyRead(1);
            output += child.readAllStandardOutput();
        }
        QVERIFY2(output.contains("saved"), child.readAllStandardError().constData());
        const QByteArray saved = [&path] {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            return file.readAll();
        }();
        QVERIFY(saved.contains("DefaultRepositories"));
        QVERIFY(saved.contains("Second"));
        // Saves go on in the child while it is killed.
        timer.restart();
        while (timer.elapsed() < 300)
            observe();
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(Deadline::Program));
        observe();

        QVERIFY(observations > 0);
        QVERIFY2(exposed.isEmpty(), qPrintable(exposed.join(", ")));
        QCOMPARE(mode(path), 0600);
    }

    // A process that ends in the middle of its first save leaves no readable password behind,
    // also when the save had to create the file's folder.
    void interruptedSave_leavesNoReadablePassword_data()
    {
        QTest::addColumn<QString>("relativePath");
        QTest::newRow("new file") << "maintenance.ini";
        QTest::newRow("new file in a new folder") << "new/folder/network.ini";
    }

    void interruptedSave_leavesNoReadablePassword()
    {
        QFETCH(QString, relativePath);
        QTemporaryDir dir;
        const QString path = dir.filePath(relativePath);

        QTemporaryDir childTemp;
        QProcess child;
        giveTemporaryFolder(child, childTemp);
        child.start(QCoreApplication::applicationFilePath(), { "--save-killed-at-chmod", path });
        QVERIFY(child.waitForFinished(Deadline::Program));

        QStringList exposed;
        int found = 0;
        QDirIterator it(QFileInfo(path).absolutePath(), QDir::Files | QDir::Hidden);
        while (it.hasNext()) {
            QFile file(it.next());
            if (!file.open(QIODevice::ReadOnly) || !file.readAll().contains("DefaultRepositories"))
                continue;
            ++found;
            const int fileMode = mode(file.fileName());
            if (fileMode & 077)
                exposed << QString("%1 %2").arg(file.fileName()).arg(fileMode, 0, 8);
        }
        QVERIFY(found > 0);
        QVERIFY2(exposed.isEmpty(), qPrintable(exposed.join(", ")));
    }

    // The private copy lies in a folder that the process marks as its own: while a run holds
    // administrator rights the copy stays the user's, and the folder of a killed process is
    // removed by a later one, while that of a living one stays.
    void privateCopyFolder_isOwnedAndRemovedAfterAKill()
    {
        QTemporaryDir dir;
        QTemporaryDir childTemp;
        QVERIFY(dir.isValid() && childTemp.isValid());
        const QByteArray previousTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(childTemp.path()));
        const auto restore = qScopeGuard([&previousTmp] { qputenv("TMPDIR", previousTmp); });
        const auto copies = [&childTemp] {
            return QDir(childTemp.path())
                .entryList({ QStringLiteral("settings-*") }, QDir::Dirs | QDir::Hidden);
        };

        // A child that saves until it is killed, once it has saved.
        QProcess child;
        giveTemporaryFolder(child, childTemp);
        child.start(QCoreApplication::applicationFilePath(),
            { "--save-with-password", dir.filePath(QStringLiteral("maintenance.ini")), "sync" });
        QVERIFY(child.waitForStarted(Deadline::Program));
        QByteArray output;
        QElapsedTimer timer;
        timer.start();
        while (!output.contains("saved") && child.state() == QProcess::Running
            && timer.elapsed() < Deadline::Program) {
            child.waitForReadyRead(100);
            output += child.readAllStandardOutput();
        }
        QVERIFY2(output.contains("saved"), child.readAllStandardError().constData());
        child.kill();
        QVERIFY(child.waitForFinished(Deadline::Hang));
        const QStringList left = copies();
        QCOMPARE(left.size(), 1);

        PermissionSettings living(dir.filePath(QStringLiteral("other.ini")), QSettings::IniFormat);
        living.setValue("key", "value");
        living.sync();
        QCOMPARE(copies().size(), 2);
        // The toolkit's own name is that of the copy.
        const QString copy = static_cast<QSettings &>(living).fileName();
        QVERIFY2(copy.startsWith(childTemp.path() + QLatin1String("/settings-")), qPrintable(copy));
        QVERIFY(OwnedTemporaryFolder::holds(copy));
        const QStringList removed = PermissionSettings::removeStalePrivateCopies();
        QCOMPARE(removed, QStringList { childTemp.filePath(left.constFirst()) });
        QCOMPARE(copies().size(), 1);
        QVERIFY(!copies().contains(left.constFirst()));
    }

    void keptFileMode_keepsModeAndOwner_data()
    {
        QTest::addColumn<bool>("password");
        QTest::addColumn<int>("initialMode");
        QTest::addColumn<int>("finalMode");
        QTest::newRow("owner-only file without password") << false << 0600 << 0600;
        QTest::newRow("readable file with password") << true << 0644 << 0644;
        QTest::newRow("group-writable file") << false << 0660 << 0660;
        QTest::newRow("new file without password") << false << -1 << 0644;
        QTest::newRow("new file with password") << true << -1 << 0600;
    }

    void keptFileMode_keepsModeAndOwner()
    {
        QFETCH(bool, password);
        QFETCH(int, initialMode);
        QFETCH(int, finalMode);
        QTemporaryDir dir;
        const QString path = dir.filePath("user.ini");
        if (initialMode >= 0) {
            QSettings(path, QSettings::IniFormat).setValue("Mine/Key", "mine");
            QVERIFY(setMode(path, initialMode));
            QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        }
        {
            PermissionSettings settings(path, QSettings::IniFormat);
            settings.setFileMode(PermissionSettings::FileMode::KeepExisting);
            if (password)
                settings.setValue("Network/ProxyPassword", "secret");
            else
                settings.setValue("Variables/TargetDir", "/opt/product");
            settings.sync();
            QCOMPARE(mode(path), finalMode);
        }
        QCOMPARE(mode(path), finalMode);
        struct stat status;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
        QCOMPARE(status.st_uid, initialMode >= 0 ? uid_t(65534) : ::getuid());
        QCOMPARE(status.st_gid, initialMode >= 0 ? gid_t(65534) : ::getgid());
    }

    void linkAtName_leavesItsTargetAlone_data()
    {
        QTest::addColumn<bool>("password");
        QTest::addColumn<bool>("keep");
        QTest::addColumn<int>("finalMode");
        QTest::addColumn<bool>("ownLinkInTheirFolder");
        QTest::newRow("with password") << true << false << 0600 << false;
        QTest::newRow("without password") << false << false << 0644 << false;
        QTest::newRow("kept file mode") << false << true << 0644 << false;
        QTest::newRow("own link moved into their folder") << false << true << 0644 << true;
    }

    // A link planted at the name, as another user who may write in the folder could plant it
    // for a process with more rights (a link of their own, or one of this user's that they moved
    // into a folder of theirs): the file it points to is neither read, written nor changed in
    // mode, and the settings land in a file of their own at the name.
    void linkAtName_leavesItsTargetAlone()
    {
        QFETCH(bool, password);
        QFETCH(bool, keep);
        QFETCH(int, finalMode);
        QFETCH(bool, ownLinkInTheirFolder);
        QTemporaryDir parent;
        const QString dir = parent.filePath("theirs");
        QVERIFY(QDir().mkdir(dir));
        QTemporaryDir outside;
        const QString victim = outside.filePath("victim.ini");
        const QByteArray victimContent = "[General]\nVictim=1\n";
        {
            QFile file(victim);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(victimContent);
        }
        QVERIFY(setMode(victim, 0640));
        const QString path = dir + "/settings.ini";
        QVERIFY(QFile::link(victim, path));
        if (ownLinkInTheirFolder)
            QCOMPARE(::chown(QFile::encodeName(dir).constData(), 65534, 65534), 0);
        else
            QCOMPARE(::lchown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        {
            PermissionSettings settings(path, QSettings::IniFormat);
            if (keep)
                settings.setFileMode(PermissionSettings::FileMode::KeepExisting);
            QVERIFY(!settings.contains("Victim"));
            settings.setValue(password ? "Network/ProxyPassword" : "Variables/TargetDir", "value");
            settings.sync();
            QCOMPARE(settings.status(), QSettings::NoError);
            QCOMPARE(settings.fileName(), path);
        }
        QFile file(victim);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), victimContent);
        QCOMPARE(mode(victim), 0640);
        const QFileInfo saved(path);
        QVERIFY(saved.isFile() && !saved.isSymLink());
        QCOMPARE(mode(path), finalMode);
        const QSettings written(path, QSettings::IniFormat);
        QCOMPARE(written.allKeys(),
            QStringList { password ? "Network/ProxyPassword" : "Variables/TargetDir" });
        // Nothing else was left beside it.
        QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList { "settings.ini" });
    }

    void ownLinkAtName_savesIntoItsTarget_data()
    {
        QTest::addColumn<bool>("relative");
        QTest::addColumn<bool>("keep");
        QTest::newRow("absolute link, kept file mode") << false << true;
        QTest::newRow("relative link, kept file mode") << true << true;
        QTest::newRow("absolute link, mode by content") << false << false;
    }

    // A user keeps a settings file elsewhere and links it in under its usual name: a save by
    // that user's own process keeps the link and the file's other keys, and writes the file the
    // link leads to.
    void ownLinkAtName_savesIntoItsTarget()
    {
        QFETCH(bool, relative);
        QFETCH(bool, keep);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("kept/elsewhere"));
        QVERIFY(QDir(dir.path()).mkpath("config"));
        const QString kept = dir.filePath("kept/elsewhere/app.ini");
        QSettings(kept, QSettings::IniFormat).setValue("Mine/Key", "mine");
        QVERIFY(setMode(kept, 0640));
        const QString path = dir.filePath("config/app.ini");
        QVERIFY(QFile::link(relative ? QStringLiteral("../kept/elsewhere/app.ini") : kept, path));
        {
            PermissionSettings settings(path, QSettings::IniFormat);
            if (keep)
                settings.setFileMode(PermissionSettings::FileMode::KeepExisting);
            QCOMPARE(settings.value("Mine/Key").toString(), QStringLiteral("mine"));
            settings.setValue("Plugins/Added", "yes");
            settings.sync();
            QCOMPARE(settings.status(), QSettings::NoError);
            QCOMPARE(settings.fileName(), path);
        }
        QVERIFY(QFileInfo(path).isSymLink());
        const QSettings written(kept, QSettings::IniFormat);
        QCOMPARE(written.allKeys(), (QStringList { "Mine/Key", "Plugins/Added" }));
        QCOMPARE(mode(kept), keep ? 0640 : 0644);
        QCOMPARE(QDir(dir.filePath("kept/elsewhere"))
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList { "app.ini" });
    }

    // A FIFO at the name, which nothing ever writes to, is refused like a folder there: the
    // settings read empty, a save reports an access error, and the FIFO stays.
    void fifoAtName_refusedWithoutWaiting()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.ini");
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        {
            PermissionSettings settings(path, QSettings::IniFormat);
            settings.setFileMode(PermissionSettings::FileMode::KeepExisting);
            QVERIFY(settings.allKeys().isEmpty());
            QVERIFY(!settings.isWritable());
            settings.setValue("Plugins/Added", "yes");
            settings.sync();
            QCOMPARE(settings.status(), QSettings::AccessError);
            QCOMPARE(settings.fileName(), path);
        }
        struct stat status;
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &status), 0);
        QVERIFY(S_ISFIFO(status.st_mode));
        QCOMPARE(
            QDir(dir.path())
                .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList { "settings.ini" });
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
    if (argc == 4 && qstrcmp(argv[1], "--save-with-password") == 0)
        return saveWithPassword(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc == 3 && qstrcmp(argv[1], "--save-killed-at-chmod") == 0)
        return saveKilledAtChmod(QString::fromLocal8Bit(argv[2]));
    tst_PermissionSettings test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_permissionsettings.moc"
