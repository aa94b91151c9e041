/*
 * Checks how temporary folders are created, marked with their owning process, handed over for
 * removal and cleaned up once that process has ended. Every test works in one temporary directory
 * that TMPDIR points at, so each must leave it empty for the next. A sleep process started before
 * the first test stands in for a living owner, and marker() builds the texts that name it or an
 * owner that is gone. The table-driven removeStale() combines those texts with kinds of folder,
 * while remove_markerGoesLast() watches the order of deletions through inotify.
 */
#include "installer/system/fileutils.h"
#include "installer/system/ownedtemporaryfolder.h"
#include "lumotools/system/sysinfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using Nuvex::OwnedTemporaryFolder;

namespace {

// Handed to removeStale() as the kinds of folder it may take. The name "remoterepo-a1b2c3" fits
// the first one, while "otherkind-a1b2c3" fits neither.
const QStringList Patterns { QStringLiteral("remoterepo-XXXXXX"),
    QStringLiteral("compressedRepo-XXXXXX") };

// The kernel ends the id with a newline, which is trimmed so that the text equals the last field
// of a marker. An unreadable file gives "-" rather than nothing, which keeps a marker at three
// fields when it is split at its blanks.
QByteArray bootId()
{
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("-");
}

// What the marker says about the folder's owner. None means that no marker is written at all,
// whereas Garbled writes one that cannot be read as an owner.
enum class Owner { Running, Ended, IdTakenByAnother, EarlierBoot, Garbled, None };
// Staging: a folder that a run killed while making it left under the name that names its owner,
// before it was marked.
enum class Place { Folder, OtherKind, MarkerLink, FolderLink, OtherUser, Staging };

} // namespace

// Lets QTest carry the enums as column types in addColumn() and QFETCH. The macro has to stand
// outside any namespace, hence its place after the unnamed one.
Q_DECLARE_METATYPE(Owner)
Q_DECLARE_METATYPE(Place)

class tst_OwnedTemporaryFolder : public QObject
{
    Q_OBJECT

private:
    // Shared by all tests of the class. Some checks compare its whole listing, so a folder left
    // behind by one test would fail another.
    QTemporaryDir m_tmp;
    // The TMPDIR that was set before the first test, put back after each one.
    QByteArray m_previousTmp;
    // A process that runs for the whole test, and the start time it has.
    QProcess m_running;
    // Stays -1 until initTestCase() has read the real value, and that function accepts only zero
    // or more.
    qint64 m_runningStart = -1;

    QString tmp(const QString &name) const { return m_tmp.filePath(name); }

    // Returns the text "<process id> <start time> <boot id>" with a newline for the given owner.
    // An id alone is not enough, since the system hands ids out again; the start time and the boot
    // tell two processes with the same id apart.
    QByteArray marker(Owner owner)
    {
        const QByteArray pid = QByteArray::number(m_running.processId());
        const QByteArray start = QByteArray::number(m_runningStart);
        switch (owner) {
        case Owner::Running:
            return pid + ' ' + start + ' ' + bootId() + '\n';
        case Owner::Ended: {
            // A real process is started and ended, so the id and the start time are ones that the
            // system did hand out.
            QProcess ended;
            ended.start(QStringLiteral("/bin/sleep"), { QStringLiteral("600") });
            if (!ended.waitForStarted())
                return QByteArray();
            // Has to be read before the kill, because QProcess reports 0 as the id of a process
            // that no longer runs.
            const QByteArray endedPid = QByteArray::number(ended.processId());
            // Also read while the process lives, as its start time can be looked up only as long
            // as the system knows it.
            const QByteArray endedStart
                = QByteArray::number(LumoUpdater::processStartTime(quint32(ended.processId())));
            ended.kill();
            // Waits until the process is really gone and reaped. Without this the marker could
            // still name an existing process when the caller uses it.
            ended.waitForFinished();
            return endedPid + ' ' + endedStart + ' ' + bootId() + '\n';
        }
        case Owner::IdTakenByAnother:
            // The id is that of the running process, but the start time is one less. With a real
            // start of 5000 the marker says 4999, so the process that has the id now started after
            // the owner did.
            return pid + ' ' + QByteArray::number(m_runningStart - 1) + ' ' + bootId() + '\n';
        case Owner::EarlierBoot:
            // Id and start time both fit the running process, so only the differing boot id shows
            // that the owner is gone.
            return pid + ' ' + start + " 00000000-0000-0000-0000-000000000000\n";
        case Owner::Garbled:
            return "not a marker";
        case Owner::None:
            break;
        }
        // Reached for None. The same empty value comes back when the process for Ended cannot be
        // started, and a staging row then fails at its check for three fields.
        return QByteArray();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        m_previousTmp = qgetenv("TMPDIR");
        m_running.start(QStringLiteral("/bin/sleep"), { QStringLiteral("600") });
        QVERIFY(m_running.waitForStarted());
        // Read once and reused by marker(), since the start time of a process does not change
        // while it runs.
        m_runningStart = LumoUpdater::processStartTime(quint32(m_running.processId()));
        QVERIFY(m_runningStart >= 0);
    }

    // Qt takes its temporary path from TMPDIR on Unix, so folders made without a full path land in
    // m_tmp, where the tests look for them.
    void init() { qputenv("TMPDIR", QFile::encodeName(m_tmp.path())); }

    void cleanup() { qputenv("TMPDIR", m_previousTmp); }

    void cleanupTestCase()
    {
        // Ends the sleep, which would otherwise run on for up to ten minutes, and reaps it before
        // the QProcess is destroyed.
        m_running.kill();
        m_running.waitForFinished();
    }

    // A new folder is the user's alone and names this process as its owner; while the process
    // runs, no cleanup takes it.
    void create_marksTheFolderAsThisProcesss()
    {
        const QString folder = OwnedTemporaryFolder::create(QStringLiteral("remoterepo-XXXXXX"));
        QVERIFY(!folder.isEmpty());
        QCOMPARE(QFileInfo(folder).absolutePath(), m_tmp.path());
        struct stat status;
        QVERIFY(::stat(QFile::encodeName(folder).constData(), &status) == 0);
        // The mask drops the file type bits of st_mode and leaves the permissions: everything for
        // the owner, nothing for group and others.
        QCOMPARE(status.st_mode & 0777, mode_t(0700));
        QFile marker(folder + QLatin1Char('/') + QLatin1String(OwnedTemporaryFolder::MarkerName));
        QVERIFY(marker.open(QIODevice::ReadOnly));
        // The newline is trimmed first, otherwise it would stick to the boot id and the comparison
        // below would fail.
        const QList<QByteArray> fields = marker.readAll().trimmed().split(' ');
        QCOMPARE(fields.size(), 3);
        QCOMPARE(fields.at(0).toLongLong(), qint64(::getpid()));
        QCOMPARE(fields.at(1).toLongLong(), LumoUpdater::processStartTime(quint32(::getpid())));
        QCOMPARE(fields.at(2), bootId());

        // The name fits the first pattern, so it is the running owner alone that keeps the folder.
        // The returned list holds the paths that were removed.
        QCOMPARE(OwnedTemporaryFolder::removeStale(Patterns), QStringList());
        QVERIFY(QFileInfo(folder).isDir());
        // Made under a staging name first: none is left once the folder has its name.
        QCOMPARE(
            QDir(m_tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList(QFileInfo(folder).fileName()));
        // A name given whole is taken only while nothing has it.
        QCOMPARE(OwnedTemporaryFolder::create(QFileInfo(folder).fileName()), QString());
        QDir(folder).removeRecursively();
        // Without the X placeholders nothing is filled in, so the folder must get exactly this
        // name.
        const QString whole = OwnedTemporaryFolder::create(QStringLiteral("remoterepo-named"));
        QCOMPARE(whole, tmp(QStringLiteral("remoterepo-named")));
        QVERIFY(QFileInfo::exists(
            whole + QLatin1Char('/') + QLatin1String(OwnedTemporaryFolder::MarkerName)));
        QDir(whole).removeRecursively();
        // The refused create() above must not have left a staging folder behind either.
        QCOMPARE(
            QDir(m_tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList());
    }

    // A folder about to be removed takes a staging name that names this process, whatever it
    // holds: a removal cut short anywhere (its last step too, the folder's own) leaves a name
    // by which a later run removes it once this process has ended. Any other folder keeps its
    // name.
    void releaseForRemoval_namesTheOwner()
    {
        const QString folder = OwnedTemporaryFolder::create(QStringLiteral("settings-XXXXXX"));
        QVERIFY(!folder.isEmpty());
        // The unnamed QFile closes at the end of the statement and leaves an empty file in the
        // folder.
        QVERIFY(QFile(folder + QLatin1String("/copy.ini")).open(QIODevice::WriteOnly));

        const QString released = OwnedTemporaryFolder::releaseForRemoval(folder);
        QVERIFY(!QFileInfo::exists(folder));
        QCOMPARE(QFileInfo(released).absolutePath(), m_tmp.path());
        // The owner's three marker fields joined by dashes, for example "4321-98765-<boot id>-".
        // The boot id has dashes of its own.
        const QString owner = QStringLiteral("%1-%2-%3-")
                                  .arg(::getpid())
                                  .arg(LumoUpdater::processStartTime(quint32(::getpid())))
                                  .arg(QString::fromLatin1(bootId()));
        // The prefix and the owner are escaped so that they match literally, and the anchors
        // demand the whole name. Only the last six characters are free.
        QVERIFY2(
            QRegularExpression(QRegularExpression::anchoredPattern(
                                   QRegularExpression::escape(
                                       QLatin1String(OwnedTemporaryFolder::StagingPrefix) + owner)
                                   + QLatin1String("[A-Za-z0-9]{6}")))
                .match(QFileInfo(released).fileName())
                .hasMatch(),
            qPrintable(released));
        // The folder was renamed with its contents, so the marker is still in it. The expected
        // list follows the name order that QDir uses by default.
        QCOMPARE(QDir(released).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList {
                QLatin1String(OwnedTemporaryFolder::MarkerName), QStringLiteral("copy.ini") }));
        // The new path counts as held and the old one no longer does, so the record of held
        // folders has to follow the rename.
        QVERIFY(OwnedTemporaryFolder::holds(released + QLatin1String("/copy.ini")));
        QVERIFY(!OwnedTemporaryFolder::holds(folder));
        // Its owner runs: it stays until this process has ended.
        QCOMPARE(OwnedTemporaryFolder::removeStale(Patterns), QStringList());
        QVERIFY(QFileInfo::exists(released));
        QDir(released).removeRecursively();

        // Made by hand and without a marker, although its name fits a pattern. The same path comes
        // back and the folder is not renamed.
        const QString other = tmp(QStringLiteral("remoterepo-other"));
        QVERIFY(QDir().mkpath(other));
        QCOMPARE(OwnedTemporaryFolder::releaseForRemoval(other), other);
        QVERIFY(QFileInfo(other).isDir());
        QDir(other).removeRecursively();
    }

    void remove_markerGoesLast_data()
    {
        QTest::addColumn<bool>("entryStays");
        QTest::newRow("every entry goes") << false;
        QTest::newRow("an entry stays") << true;
    }

    // The owner's marker of a folder goes after every other entry, and stays with an entry that
    // cannot go: a removal cut short (a kill, a full disk) leaves a folder that a later run can
    // tell as its own and remove.
    void remove_markerGoesLast()
    {
        QFETCH(bool, entryStays);
        const QString folder = OwnedTemporaryFolder::create(QStringLiteral("settings-XXXXXX"));
        QVERIFY(!folder.isEmpty());
        const QString markerName = QLatin1String(OwnedTemporaryFolder::MarkerName);
        QStringList entries;
        // With forty files and a folder beside it, the marker is unlikely to come last merely
        // through the order in which the directory is read.
        for (int i = 0; i < 40; ++i) {
            entries.append(QStringLiteral("f%1").arg(i));
            QFile file(folder + QLatin1Char('/') + entries.constLast());
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        entries.append(QStringLiteral("sub"));
        // The watch set below reports only direct entries of the folder, so "sub" is expected
        // among the deletions and "inner" is not.
        QVERIFY(QDir().mkpath(folder + QLatin1String("/sub/inner")));
        // A file system mounted on a folder in it: that folder cannot go.
        const QString busy = folder + QLatin1String("/busy");
        // Not added to entries, because a mount point cannot be removed and must not show up among
        // the deletions.
        if (entryStays) {
            QVERIFY(QDir().mkdir(busy));
            if (::mount("sandrel-busy", QFile::encodeName(busy).constData(), "tmpfs", 0, "size=64k")
                != 0) {
                QSKIP("cannot mount a tmpfs here");
            }
        }
        // Runs on every way out from here on, failed checks included. The unmount comes first,
        // since the folder cannot be removed while something is mounted in it.
        const auto unmount = qScopeGuard([&]() {
            if (entryStays)
                ::umount2(QFile::encodeName(busy).constData(), MNT_DETACH);
            QDir(folder).removeRecursively();
        });
        // Non-blocking, so that the read loop ends with an error once the queue is empty instead
        // of waiting for more events.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        const auto closeWatch = qScopeGuard([watch]() { ::close(watch); });
        // Set after the entries are made and before the removal, so that the kernel queues each
        // deletion in the order in which it happens.
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(folder).constData(), IN_DELETE) >= 0);

        Nuvex::removeDirectory(folder, true);

        QStringList deleted;
        // Aligned for inotify_event, because the loop reads the event headers in place through a
        // cast pointer.
        alignas(struct inotify_event) char buffer[64 * 1024];
        for (ssize_t count; (count = ::read(watch, buffer, sizeof buffer)) > 0;) {
            // One read can deliver several events. Each is a fixed header followed by len bytes of
            // name, padding included: a 16-byte header with a len of 16 puts the next event 32
            // bytes further on.
            for (ssize_t at = 0; at < count;) {
                const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
                // Events without a name concern the watched folder itself, such as the one that
                // ends the watch when the folder is deleted.
                if (event->len > 0)
                    deleted.append(QFile::decodeName(event->name));
                at += ssize_t(sizeof(struct inotify_event)) + ssize_t(event->len);
            }
        }
        if (!entryStays) {
            QVERIFY(!QFileInfo::exists(folder));
            // Forty files and "sub" make 41 entries, and the marker makes 42.
            QCOMPARE(deleted.size(), entries.size() + 1);
            QCOMPARE(deleted.constLast(), markerName);
            return;
        }
        QVERIFY(QFileInfo::exists(folder + QLatin1Char('/') + markerName));
        QVERIFY(!deleted.contains(markerName));
        // The order among the ordinary entries is left open, so both lists are sorted before they
        // are compared.
        entries.sort();
        deleted.sort();
        QCOMPARE(deleted, entries);
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList { markerName, QStringLiteral("busy") }));
    }

    void removeStale_data()
    {
        QTest::addColumn<Place>("place");
        QTest::addColumn<Owner>("owner");
        // Whether removeStale() must take the folder; the test body derives all its expectations
        // from this flag.
        QTest::addColumn<bool>("removed");
        QTest::newRow("owner ended") << Place::Folder << Owner::Ended << true;
        QTest::newRow("owner's id taken by a process started later")
            << Place::Folder << Owner::IdTakenByAnother << true;
        QTest::newRow("owner of an earlier boot") << Place::Folder << Owner::EarlierBoot << true;
        QTest::newRow("owner running") << Place::Folder << Owner::Running << false;
        QTest::newRow("no marker") << Place::Folder << Owner::None << false;
        QTest::newRow("garbled marker") << Place::Folder << Owner::Garbled << false;
        QTest::newRow("another kind of folder") << Place::OtherKind << Owner::Ended << false;
        QTest::newRow("marker is a link") << Place::MarkerLink << Owner::Ended << false;
        QTest::newRow("folder is a link") << Place::FolderLink << Owner::Ended << false;
        QTest::newRow("another user's folder") << Place::OtherUser << Owner::Ended << false;
        QTest::newRow("staging, owner ended") << Place::Staging << Owner::Ended << true;
        QTest::newRow("staging, owner's id taken by a process started later")
            << Place::Staging << Owner::IdTakenByAnother << true;
        QTest::newRow("staging, owner of an earlier boot")
            << Place::Staging << Owner::EarlierBoot << true;
        QTest::newRow("staging, owner running") << Place::Staging << Owner::Running << false;
    }

    // Only folders of the run's own kinds whose marker names an owner that has ended go; what
    // cannot be told for sure stays, and so does what a link points at.
    void removeStale()
    {
        QFETCH(Place, place);
        QFETCH(Owner, owner);
        QFETCH(bool, removed);

        // The six characters after the dash stand where the template has its X's.
        QString name = place == Place::OtherKind ? QStringLiteral("otherkind-a1b2c3")
                                                 : QStringLiteral("remoterepo-a1b2c3");
        // A staging folder gets no marker; its name alone tells the owner. The marker "4321 5000
        // <boot id>" becomes the prefix followed by "4321-5000-<boot id>-a1b2c3".
        if (place == Place::Staging) {
            const QList<QByteArray> fields = marker(owner).trimmed().split(' ');
            QCOMPARE(fields.size(), 3);
            name = QLatin1String(OwnedTemporaryFolder::StagingPrefix)
                + QString::fromLatin1(fields.join('-')) + QLatin1String("-a1b2c3");
        }
        const QString path = tmp(name);
        // For FolderLink the contents live in "elsewhere" and path is only a link to it. In the
        // other rows both are the same folder.
        const QString real = place == Place::FolderLink ? tmp(QStringLiteral("elsewhere")) : path;
        QVERIFY(QDir().mkpath(real + QLatin1String("/A")));
        QVERIFY(QFile(real + QLatin1String("/A/1.0payload.7z")).open(QIODevice::WriteOnly));
        if (place == Place::FolderLink)
            QVERIFY(QFile::link(real, path));
        const QString markerPath
            = real + QLatin1Char('/') + QLatin1String(OwnedTemporaryFolder::MarkerName);
        if (owner != Owner::None && place != Place::Staging) {
            // For MarkerLink the valid text of an ended owner goes into a separate file, so the
            // link is the only reason left to keep the folder.
            const QString written
                = place == Place::MarkerLink ? tmp(QStringLiteral("marker-target")) : markerPath;
            QFile file(written);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(marker(owner));
            // Closing writes the buffered text out, so that removeStale() reads a complete marker.
            file.close();
            if (place == Place::MarkerLink)
                QVERIFY(QFile::link(written, markerPath));
        }
        // Done after the contents and the marker are written. Only the folder itself changes its
        // owner, and the process needs the right to give files away.
        if (place == Place::OtherUser)
            QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);

        const QStringList gone = OwnedTemporaryFolder::removeStale(Patterns);
        QCOMPARE(gone, removed ? QStringList(path) : QStringList());
        // exists() follows links and would miss one whose target is gone, so the link itself is
        // asked for as well.
        QCOMPARE(QFileInfo::exists(path) || QFileInfo(path).isSymLink(), !removed);
        // The payload shares the fate of its folder. The link row is let through here and gets its
        // own check next.
        QVERIFY(QFileInfo::exists(real + QLatin1String("/A/1.0payload.7z")) != removed
            || place == Place::FolderLink);
        if (place == Place::FolderLink)
            QVERIFY(QFileInfo::exists(real + QLatin1String("/A/1.0payload.7z")));

        // Takes away the link of the FolderLink row. On a real folder it does nothing, and the
        // next line removes that one with its contents; the rows reuse the same names.
        QFile::remove(path);
        QDir(real).removeRecursively();
        QFile::remove(tmp(QStringLiteral("marker-target")));
    }
};

QTEST_GUILESS_MAIN(tst_OwnedTemporaryFolder)

#include "tst_ownedtemporaryfolder.moc"
