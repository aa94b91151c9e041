// Extraction through the privileged server, as a run that holds administrator rights does it:
// the real server (the built program) unpacks what the client reads to it, with the checks of an
// extraction in the client. Every archive, hostile ones above all, ends alike in both.

#include "../../helpers/operations/operationtesthelpers.h"
#include "../../helpers/privilegedserver.h"

#include "installer/core/packagemanagercore.h"
#include "installer/operations/extractarchiveoperation.h"
#include "installer/remote/remoteclient.h"

#include <QTemporaryDir>
#include <QtTest>

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>

using namespace OperationTest;
using namespace PrivilegedServer;

namespace {

// The server is started, the client authorized and the server shut down with this one value, so
// the three uses have to agree.
const QByteArray Key("remote-extraction-test-key");

// The test rows fill this by position, as in { "bin", {}, Entry::Dir, {}, 02775 }: path, content,
// kind, link target, mode. Reordering the members would change what the rows mean.
struct Entry
{
    QString path;
    QByteArray content;
    enum Kind { File, Dir, Link, Fifo } kind = File;
    QString linkTarget = {};
    // Negative means the default for the kind, 0755 for a folder and 0644 for a file. Links and
    // FIFOs get fixed permissions in writeArchive, whatever stands here.
    int mode = -1;
};

} // namespace

// Lets the entries travel through a QVariant, which addColumn and QFETCH need. The macro
// specializes a template of Qt's, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<Entry>)

namespace {

// A 7z archive with exactly the given entries, names and modes, hostile ones included.
bool writeArchive(const QString &fileName, const QList<Entry> &entries)
{
    struct archive *a = archive_write_new();
    archive_write_set_format_7zip(a);
    if (archive_write_open_filename(a, QFile::encodeName(fileName).constData()) != ARCHIVE_OK)
        return false;
    for (const Entry &e : entries) {
        struct archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.toUtf8().constData());
        switch (e.kind) {
        case Entry::Dir:
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, e.mode < 0 ? 0755 : e.mode);
            break;
        case Entry::Link:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_perm(entry, 0777);
            archive_entry_set_symlink(entry, e.linkTarget.toUtf8().constData());
            break;
        case Entry::Fifo:
            archive_entry_set_filetype(entry, AE_IFIFO);
            archive_entry_set_perm(entry, 0644);
            break;
        case Entry::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, e.mode < 0 ? 0644 : e.mode);
            // The size belongs to the entry's header, so it is set before archive_write_header,
            // and the data written afterwards has just this length.
            archive_entry_set_size(entry, e.content.size());
            break;
        }
        archive_write_header(a, entry);
        if (e.kind == Entry::File)
            archive_write_data(a, e.content.constData(), size_t(e.content.size()));
        archive_entry_free(entry);
    }
    // Closing completes the archive on disk, so its result decides whether the archive can be
    // used. It has to be taken before archive_write_free ends the handle.
    const bool closed = archive_write_close(a) == ARCHIVE_OK;
    archive_write_free(a);
    return closed;
}

// The tree below the target without the extraction's own records, whose names carry a digest
// of the target.
QMap<QString, QString> unpacked(const QString &target)
{
    // The two modes unpack into different targets, so the digests in those names differ as well.
    // Left in, they would make equal trees compare as unequal.
    QMap<QString, QString> entries = snapshot(target);
    for (auto it = entries.begin(); it != entries.end();) {
        if (it.key().startsWith(QLatin1String("installerResources")))
            it = entries.erase(it);
        else
            ++it;
    }
    return entries;
}

// An outcome returned early, because the archive could not be written, keeps these defaults: not
// performed, no error text and empty trees.
struct Outcome
{
    bool performed = false;
    int error = 0;
    QString errorString;
    QMap<QString, QString> target;
    QMap<QString, QString> outside;
    QMap<QString, QString> afterUndo;
    QMap<QString, QString> outsideAfterUndo;
};

// A tree as lines, so that a comparison that fails shows the difference.
QStringList lines(const QMap<QString, QString> &tree)
{
    // QMap iterates in key order, so equal trees give equal lists. A file shows up as
    // "existing.txt: file 644 " followed by its content in Base64.
    QStringList result;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        result.append(it.key() + QLatin1String(": ") + it.value());
    return result;
}

} // namespace

class tst_RemoteExtraction : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_work;
    // Destroyed before m_work, as members go in reverse order, so the folder holding the socket
    // outlasts the server.
    Server m_server;

    // Extracts the entries in a folder of its own (work/<mode>/target, work/<mode>/outside),
    // through the server or here; what the folders hold after the step and after its undo.
    Outcome extract(QList<Entry> entries, bool throughServer, const QString &mode)
    {
        Outcome outcome;
        const QString base = m_work.filePath(mode);
        const QString target = base + QLatin1String("/target");
        const QString outside = base + QLatin1String("/outside");
        // Each call starts from an empty folder but leaves its results behind. The comparison
        // reads here/outside/escape.txt after both runs are over.
        QDir(base).removeRecursively();
        QDir().mkpath(target);
        writeFile(outside + QLatin1String("/escape.txt"), "untouched");
        writeFile(target + QLatin1String("/existing.txt"), "the user's");
        // The entries are a copy, so the row keeps its placeholder for the second mode. In mode
        // "here", "@OUT@/escape.txt" becomes the absolute path of here/outside/escape.txt in the
        // work folder.
        for (Entry &entry : entries) {
            entry.path.replace(QLatin1String("@OUT@"), outside);
            entry.linkTarget.replace(QLatin1String("@OUT@"), outside);
        }
        const QString archive = base + QLatin1String("/archive.7z");
        if (!writeArchive(archive, entries))
            return outcome;

        // One server serves all rows and its log keeps growing, so the length up to now marks
        // where this extraction's lines begin.
        const QString logBefore = m_server.errorOutput();
        Nuvex::PackageManagerCore core;
        core.setValue(QStringLiteral("TargetDir"), target);
        core.setStatus(Nuvex::PackageManagerCore::Running);
        Nuvex::ExtractArchiveOperation operation(&core);
        operation.setArguments({ archive, target });
        if (throughServer)
            useClient(m_server.path, Key, true);
        outcome.performed = operation.performOperation();
        outcome.error = operation.error();
        outcome.errorString = operation.errorString();
        // Switched off for the snapshots, so that the folders are looked at by this process and
        // not through the server under test.
        Nuvex::RemoteClient::instance().setActive(false);
        outcome.target = unpacked(target);
        outcome.outside = snapshot(outside);

        if (throughServer) {
            // The server did the work, not a local fallback.
            const QString log = m_server.errorOutput().mid(logBefore.size());
            // The mark goes into the error text, which the caller compares with that of the local
            // run. An extraction that fell back to this process therefore fails there, even when
            // its files are right.
            if (!log.contains(QLatin1String("Extracting")))
                outcome.errorString += QLatin1String(" [not extracted by the server]");
            // The undo has to take the same way as the extraction, so the client is switched on
            // again before it.
            Nuvex::RemoteClient::instance().setActive(true);
        }
        operation.undoOperation();
        Nuvex::RemoteClient::destroy();
        outcome.afterUndo = unpacked(target);
        outcome.outsideAfterUndo = snapshot(outside);
        // Texts and links name the folders; the two modes use folders of their own.
        outcome.errorString.replace(base, QLatin1String("BASE"));
        // The trees of here/ and server/ can be equal only once their own folder is out of the
        // values: a link to either outside folder then reads BASE/outside.
        for (QMap<QString, QString> *tree : { &outcome.target, &outcome.afterUndo }) {
            for (QString &value : *tree)
                value.replace(base, QLatin1String("BASE"));
        }
        return outcome;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        QVERIFY(m_server.start(false, m_work.filePath(QStringLiteral("socket")), Key));
    }

    void cleanupTestCase()
    {
        // The client's connection goes first, since a shutdown waits for connections that are
        // still open.
        Nuvex::RemoteClient::destroy();
        QVERIFY(m_server.shutdown(Key));
    }

    void extract_throughServerEndsAsHere_data()
    {
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QString>("named"); // in the error text

        // The harmless entry comes first, so the refusal hits an extraction that has already
        // unpacked something, and what remains of it is compared too.
        QTest::newRow("parent reference")
            << QList<Entry> { { "ok.txt", "ok" }, { "../escape.txt", "bad" } } << false
            << "../escape.txt";
        QTest::newRow("nested parent reference")
            << QList<Entry> { { "d/../../escape.txt", "bad" } } << false << "d/../../escape.txt";
        QTest::newRow("absolute path")
            << QList<Entry> { { "@OUT@/escape.txt", "bad" } } << false << "/outside/escape.txt";
        // The link is an entry of its own and the file's path has no ".." in it; the escape lies
        // in writing through the link unpacked just before.
        QTest::newRow("a link, then a file through it") << QList<Entry> { { "ok.txt", "ok" },
            { "link", {}, Entry::Link, "@OUT@" }, { "link/escape.txt", "bad" } }
                                                        << false << "link/escape.txt";
        QTest::newRow("FIFO entry")
            << QList<Entry> { { "ok.txt", "ok" }, { "pipe", {}, Entry::Fifo } } << false << "pipe";
        // Refused as a bit: the extracted file and folder are plain.
        QTest::newRow("set-user-id and set-group-id bits")
            << QList<Entry> { { "bin", {}, Entry::Dir, {}, 02775 },
                   { "bin/tool", "#!/bin/sh\n", Entry::File, {}, 04755 },
                   { "bin/group", "#!/bin/sh\n", Entry::File, {}, 02711 } }
            << true << QString();
        // The folder "shared" has no entry of its own, so this row also covers a parent that only
        // the paths of its files imply.
        QTest::newRow("modes kept") << QList<Entry> { { "private", {}, Entry::Dir, {}, 0700 },
            { "private/key", "secret", Entry::File, {}, 0600 },
            { "shared/readme", "hello", Entry::File, {}, 0444 },
            { "shared/link", {}, Entry::Link, "readme" } }
                                    << true << QString();
        QTest::newRow("replaces a file that is there")
            << QList<Entry> { { "existing.txt", "new" } } << true << QString();
    }

    void extract_throughServerEndsAsHere()
    {
        QFETCH(QList<Entry>, entries);
        QFETCH(bool, succeeds);
        QFETCH(QString, named);

        // The local run is the reference: it is checked against the row, and the server's run is
        // then checked against it.
        const Outcome here = extract(entries, false, QStringLiteral("here"));
        const Outcome server = extract(entries, true, QStringLiteral("server"));

        QCOMPARE(here.performed, succeeds);
        // Rows that succeed name nothing, so this matters for the rows that fail.
        QVERIFY2(here.errorString.contains(named), qPrintable(here.errorString));
        QCOMPARE(server.performed, here.performed);
        QCOMPARE(server.error, here.error);
        QCOMPARE(server.errorString, here.errorString);
        QCOMPARE(lines(server.target), lines(here.target));
        QCOMPARE(lines(server.afterUndo), lines(here.afterUndo));

        // Nothing outside the target, in either.
        const QMap<QString, QString> untouched { { QStringLiteral("escape.txt"),
            describe(m_work.filePath(QStringLiteral("here/outside/escape.txt"))) } };
        for (const Outcome &outcome : { here, server }) {
            QCOMPARE(lines(outcome.outside), lines(untouched));
            QCOMPARE(lines(outcome.outsideAfterUndo), lines(untouched));
        }
        // The expected description was taken from this very file, so an overwritten one would
        // match itself. Its size tells: "untouched" has 9 bytes, the hostile "bad" 3.
        QCOMPARE(QFileInfo(m_work.filePath(QStringLiteral("here/outside/escape.txt"))).size(),
            qint64(9));
        for (auto it = server.target.cbegin(); it != server.target.cend(); ++it) {
            // No entry keeps a set-user-id, set-group-id or sticky bit.
            const QStringList fields = it.value().split(QLatin1Char(' '));
            // The second field is the mode in octal: 755 & 07000 is 0 and passes, 4755 & 07000 is
            // 04000 and fails. Links are left out.
            if (fields.value(0) != QLatin1String("link"))
                QVERIFY2((fields.value(1).toUInt(nullptr, 8) & 07000) == 0, qPrintable(it.key()));
        }
    }

    // A file that was in an entry's way comes back when the unpacking fails, through the server
    // as here.
    void extract_failureThroughServerPutsBackWhatWasMovedAside()
    {
        // The order matters: the first entry takes the place of the user's file, and only then
        // does the FIFO make the extraction fail.
        const QList<Entry> entries { { "existing.txt", "new" }, { "pipe", {}, Entry::Fifo } };
        const Outcome server = extract(entries, true, QStringLiteral("server"));
        QVERIFY(!server.performed);
        QCOMPARE(server.target.value(QStringLiteral("existing.txt")),
            QStringLiteral("file 644 ") + QString::fromLatin1(QByteArray("the user's").toBase64()));
        // A copy still lying under this name would mean that the user's file was not moved back
        // but left aside.
        QVERIFY(!server.target.contains(QStringLiteral("existing.txt.tmpUpdate")));
    }
};

QTEST_GUILESS_MAIN(tst_RemoteExtraction)

#include "tst_remoteextraction.moc"
