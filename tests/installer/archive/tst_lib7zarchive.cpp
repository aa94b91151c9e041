/*
 * Tests the 7z handler against real files: how the factory picks it by suffix, which error text
 * remains after a refusal, how a cancel interrupts extraction and how the compression level
 * changes the output. initTestCase runs first and leaves an archive of 32 MiB in m_large, which
 * the cancel tests share; other tests read fixtures below DataDir or build archives in temporary
 * directories. A handler is opened before it reads or writes, and after a failed call its
 * errorString() tells why. Where two threads meet, a pair of latches fixes the order and a mutex
 * guards the shared variables.
 */
#include "installer/archive/archivefactory.h"
#include "installer/archive/lib7z_facade.h"
#include "installer/archive/lib7zarchive.h"

#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <condition_variable>
#include <memory>
#include <mutex>

using namespace Nuvex;

namespace {

// The macro has to expand to a string literal, because QStringLiteral builds its data at compile
// time.
const QString DataDir = QStringLiteral(SANDREL_TEST_DATA);

// Does not check that the file exists; a missing fixture shows up as a failed open() in the test
// that uses it.
QString fixture(const QString &name)
{
    return DataDir + QLatin1Char('/') + name;
}

// Adds no behaviour, only a distinct type by which the registration test knows what the factory
// built. It has no Q_OBJECT of its own, so it is recognised with dynamic_cast instead of
// qobject_cast.
class OtherArchive : public Lib7zArchive
{
public:
    OtherArchive(const QString &filename, QObject *parent)
        : Lib7zArchive(filename, parent)
    {
    }
};

// A one-shot signal between threads, built on the standard library so that ThreadSanitizer
// sees the ordering (Qt's own locks are not instrumented here).
class Latch
{
public:
    void release()
    {
        {
            // The flag changes under the mutex; otherwise a waiter could see it closed, miss the
            // notification and sleep on.
            std::lock_guard<std::mutex> guard(m_lock);
            m_open = true;
        }
        // Notifying outside the guard's scope lets the woken thread take the mutex at once.
        m_condition.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        // The predicate covers spurious wake-ups and a release() that came before wait(). m_open
        // is never reset, so later waits return immediately.
        m_condition.wait(guard, [this] { return m_open; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_condition;
    bool m_open = false;
};

} // namespace

// QtTest runs the private slots as tests and takes the rows of a test from the slot of the same
// name with _data added. A failed QVERIFY or QCOMPARE returns from the current function only,
// skipping its remaining steps.
class tst_Lib7zArchive : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so the shared archive inside it stays available to all
    // tests.
    QTemporaryDir m_dir;
    // Set once in initTestCase and only read afterwards, also from the worker thread, which
    // therefore needs no lock for it.
    QString m_large;

private slots:
    void initTestCase()
    {
        Lib7z::initSevenZ();
        // Big enough that extraction reports progress many times.
        const QString source = m_dir.path() + QStringLiteral("/large");
        QVERIFY(QDir().mkpath(source));
        QFile file(source + QStringLiteral("/data.bin"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray block(1024 * 1024, 'x');
        for (int i = 0; i < 32; ++i)
            file.write(block);
        // Flushes the buffered data, so that the archive is made from all 32 blocks of 1 MiB
        // (33554432 bytes).
        file.close();
        m_large = m_dir.path() + QStringLiteral("/large.7z");
        // Level Non matters: 32 MiB of one repeated byte would otherwise shrink to a tiny archive.
        Lib7z::createArchive(m_large, { source }, Lib7z::TmpFile::No, AbstractArchive::Non);
    }

    // The end of the name decides, whatever its case: "b.tar.7z" and "C.7Z" get the handler, while
    // "f.7z.001" ends in "001" and gets none. The names need not exist on disk, as nothing is
    // opened.
    void factory_picksHandlerBySuffix_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("handled");
        QTest::newRow("a.7z") << QStringLiteral("a.7z") << true;
        QTest::newRow("b.tar.7z") << QStringLiteral("/some/where/b.tar.7z") << true;
        QTest::newRow("C.7Z") << QStringLiteral("C.7Z") << true;
        QTest::newRow("payload.meta7z") << QStringLiteral("payload.meta7z") << true;
        QTest::newRow("d.zip") << QStringLiteral("d.zip") << false;
        QTest::newRow("e") << QStringLiteral("e") << false;
        QTest::newRow("f.7z.001") << QStringLiteral("f.7z.001") << false;
    }
    void factory_picksHandlerBySuffix()
    {
        QFETCH(QString, name);
        QFETCH(bool, handled);
        // Owns the created archive and deletes it on return, also when a check fails early.
        QObject parent;
        AbstractArchive *archive = ArchiveFactory::instance().create(name, &parent);
        // qobject_cast passes null through, so a name without a handler compares as false here.
        QCOMPARE(qobject_cast<Lib7zArchive *>(archive) != nullptr, handled);
        if (archive)
            QCOMPARE(archive->parent(), &parent);
        QVERIFY(ArchiveFactory::instance().containsProduct(QStringLiteral("Lib7z")));
    }

    // Registering the same product name again replaces its suffixes: "x.oz" yields a handler until
    // "qz" is registered, then none. The registration is not undone, so the suffixes used here
    // must stay clear of those in the other tests.
    void factory_laterRegistrationReplaces()
    {
        ArchiveFactory &factory = ArchiveFactory::instance();
        factory.registerArchive<OtherArchive>(QStringLiteral("Other"), { QStringLiteral("oz") });
        // No parent is passed, so the unique_ptr has to delete the handler.
        std::unique_ptr<AbstractArchive> other(factory.create(QStringLiteral("x.oz")));
        QVERIFY(dynamic_cast<OtherArchive *>(other.get()));
        factory.registerArchive<OtherArchive>(QStringLiteral("Other"), { QStringLiteral("qz") });
        QVERIFY(!factory.create(QStringLiteral("x.oz")));
        std::unique_ptr<AbstractArchive> moved(factory.create(QStringLiteral("x.qz")));
        QVERIFY(moved);
    }

    // The expected text is the system's own file error, without the "Cannot open archive" wording
    // that isSupported() uses.
    void open_missingFileGivesFileReason()
    {
        Lib7zArchive archive(m_dir.path() + QStringLiteral("/missing.7z"));
        QVERIFY(!archive.open(QIODevice::ReadOnly));
        QCOMPARE(archive.errorString(), QStringLiteral("No such file or directory"));
    }

    // The Extract operation shows only the error text after a refused support test: it says
    // why the file cannot be read.
    void isSupported_refusalGivesReason_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("damaged") << QStringLiteral("truncated.7z")
                                 << QStringLiteral("The archive is damaged or incomplete.");
        QTest::newRow("split volume")
            << QStringLiteral("split.7z.001")
            << QStringLiteral(
                   "Split archives are not supported: join the volumes into one file first.");
        // An empty reason selects the general message, which names the archive but gives no cause.
        QTest::newRow("no 7z archive") << QStringLiteral("plain.xz") << QString();
    }
    void isSupported_refusalGivesReason()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        Lib7zArchive archive(fixture(name));
        // Opening succeeds even for these files; their content is judged only by isSupported().
        QVERIFY(archive.open(QIODevice::ReadOnly));
        QVERIFY(!archive.isSupported());
        // The two-argument arg() fills both markers in one pass, so a "%" in the path cannot be
        // taken for a marker.
        const QString expected = reason.isEmpty()
            ? QStringLiteral("Cannot open archive \"%1\".").arg(fixture(name))
            : QStringLiteral("Cannot read archive \"%1\": %2").arg(fixture(name), reason);
        QCOMPARE(archive.errorString(), expected);
    }

    // An empty list alone is ambiguous, so the error text has to tell the cases apart: the text
    // set by isSupported() must survive list() on a damaged archive, while an archive without
    // entries must leave none.
    void list_emptyResultKeepsOrSetsError()
    {
        Lib7zArchive broken(fixture(QStringLiteral("truncated.7z")));
        QVERIFY(broken.open(QIODevice::ReadOnly));
        QVERIFY(!broken.isSupported());
        QVERIFY(broken.list().isEmpty());
        QVERIFY(broken.errorString().startsWith(QLatin1String("Cannot read archive")));

        const QString emptyArchive = Lib7z::createTmp7z();
        Lib7zArchive empty(emptyArchive);
        QVERIFY(empty.open(QIODevice::ReadOnly));
        QVERIFY(empty.isSupported());
        QVERIFY(empty.list().isEmpty());
        // Null and empty strings compare equal in Qt, so either counts as no error.
        QCOMPARE(empty.errorString(), QString());
        QFile::remove(emptyArchive);
    }

    // Passes the same count, 42, for two archives and expects the outcome to depend on the archive
    // alone.
    void extract_countIsIgnoredAndErrorsStay()
    {
        QTemporaryDir dir;
        Lib7zArchive hostile(fixture(QStringLiteral("dotdot.7z")));
        QVERIFY(hostile.open(QIODevice::ReadOnly));
        QVERIFY(!hostile.extract(dir.path(), 42));
        const QString failure = hostile.errorString();
        // The message has to name the refused entry, whose path climbs out of the target
        // directory.
        QVERIFY(failure.contains(QLatin1String("../evil-dotdot.txt")));

        // The same object is used again on purpose, to see whether its old error text outlives a
        // success.
        hostile.close();
        hostile.setFilename(fixture(QStringLiteral("lzma2.7z")));
        QVERIFY(hostile.open(QIODevice::ReadOnly));
        QSignalSpy entries(&hostile, &AbstractArchive::currentEntryChanged);
        QVERIFY(hostile.extract(dir.path() + QStringLiteral("/t"), 42));
        // Success does not clear the text, so errorString() says something about a call only if
        // that call failed.
        QCOMPARE(hostile.errorString(), failure);
        // A lower bound: additional notifications are accepted, missing ones are not.
        QVERIFY(entries.size() >= hostile.list().size());
        QVERIFY(QFileInfo(dir.path() + QStringLiteral("/t/dir/sub/b.bin")).isFile());
    }

    // A cancel counts only for an extraction that is already running; an earlier request must not
    // linger and abort the next one.
    void cancel_beforeExtractHasNoEffect()
    {
        QTemporaryDir dir;
        Lib7zArchive archive(m_large);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        archive.cancel();
        QVERIFY2(archive.extract(dir.path()), qPrintable(archive.errorString()));
    }

    void cancel_fromOtherThreadStopsExtraction_data()
    {
        QTest::addColumn<bool>("queued");
        QTest::newRow("queued to the slot") << true;
        QTest::newRow("direct call") << false;
    }
    // The first progress report opens progressSeen and blocks on cancelSent. Meanwhile this thread
    // sends the cancel and then opens cancelSent. The request thus always lands in mid-extraction,
    // without relying on timing.
    void cancel_fromOtherThreadStopsExtraction()
    {
        QFETCH(bool, queued);
        QTemporaryDir dir;
        Latch progressSeen;
        Latch cancelSent;
        std::mutex lock; // guards what follows; visible to ThreadSanitizer, unlike Qt's locks
        Lib7zArchive *archive = nullptr;
        // Starts as true, so the final check passes only if the worker has stored a failure.
        bool result = true;
        QString error;
        quint64 lastCompleted = 0;
        quint64 total = 0;

        std::unique_ptr<QThread> worker(QThread::create([&] {
            // Created inside the worker so that it belongs to that thread, which is where a queued
            // cancel is delivered.
            Lib7zArchive handler(m_large);
            {
                std::lock_guard<std::mutex> guard(lock);
                archive = &handler;
            }
            bool first = true;
            connect(
                &handler, &AbstractArchive::completedChanged, &handler,
                [&](quint64 completed, quint64 all) {
                    {
                        // This guard must end before the latches are used: waiting for cancelSent
                        // with the mutex held would keep the other thread from sending the cancel,
                        // and both would hang.
                        std::lock_guard<std::mutex> guard(lock);
                        lastCompleted = completed;
                        total = all;
                    }
                    if (first) {
                        first = false;
                        progressSeen.release();
                        cancelSent.wait();
                    }
                },
                Qt::DirectConnection);
            // Runs without the mutex, since the progress lambda locks it during extract() and
            // std::mutex is not recursive.
            const bool extracted = handler.open(QIODevice::ReadOnly) && handler.extract(dir.path());
            std::lock_guard<std::mutex> guard(lock);
            result = extracted;
            error = handler.errorString();
            archive = nullptr;
        }));
        worker->start();
        progressSeen.wait();
        {
            // The worker is held in its first report here, so the handler is alive and the pointer
            // is set.
            std::lock_guard<std::mutex> guard(lock);
            // The worker function starts no event loop, so the queued call can take effect only if
            // events are processed during extract().
            if (queued)
                QMetaObject::invokeMethod(archive, "cancel", Qt::QueuedConnection);
            else
                archive->cancel();
        }
        cancelSent.release();
        // The worker must have ended before the locals it captured by reference go away.
        QVERIFY(worker->wait(Deadline::Hang));

        std::lock_guard<std::mutex> guard(lock);
        QVERIFY(!result);
        QCOMPARE(error, QStringLiteral("Internal code: E_ABORT"));
        // Strictly less shows that the extraction stopped part-way, not just that it reported a
        // failure.
        QVERIFY(lastCompleted < total);
    }

    void cancel_atAnEntryStopsExtractionWithoutProgress_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("empty files") << QStringLiteral("file");
        QTest::newRow("folders") << QStringLiteral("folder");
        QTest::newRow("links") << QStringLiteral("link");
    }

    // Entries without data report no progress, and an archive of only those none at all: a
    // cancel is taken at the next entry all the same.
    void cancel_atAnEntryStopsExtractionWithoutProgress()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString source = dir.path() + QStringLiteral("/src");
        QVERIFY(QDir().mkpath(source));
        // Far more than the two entries announced before the cancel, so an early stop differs
        // clearly from a complete run.
        const int count = 50;
        for (int i = 0; i < count; ++i) {
            const QString path = source + QStringLiteral("/e%1").arg(i);
            if (kind == QLatin1String("folder")) {
                QVERIFY(QDir().mkdir(path));
            } else if (kind == QLatin1String("link")) {
                // Nothing named "elsewhere" is created: a link can be made without its target.
                QVERIFY(QFile::link(QStringLiteral("elsewhere"), path));
            } else {
                QFile file(path);
                // Opening for writing is enough to create the file, which stays empty.
                QVERIFY(file.open(QIODevice::WriteOnly));
            }
        }
        const QString archivePath = dir.path() + QStringLiteral("/entries.7z");
        {
            // The scope destroys the writer before the archive is opened for reading.
            Lib7zArchive writer(archivePath);
            QVERIFY(writer.open(QIODevice::WriteOnly));
            QVERIFY2(writer.create({ source }), qPrintable(writer.errorString()));
        }

        const QString target = dir.path() + QStringLiteral("/target");
        QVERIFY(QDir().mkpath(target));
        Lib7zArchive archive(archivePath);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        int entries = 0;
        int reports = 0;
        // The slot runs inside extract(), on the same thread. Entry 1 passes, entry 2 asks for the
        // cancel, and a count that stays at 2 proves that no third entry was begun.
        connect(&archive, &AbstractArchive::currentEntryChanged, &archive, [&] {
            if (++entries == 2)
                archive.cancel();
        });
        connect(&archive, &AbstractArchive::completedChanged, &archive, [&] { ++reports; });
        QVERIFY(!archive.extract(target));
        QCOMPARE(archive.errorString(), QStringLiteral("Internal code: E_ABORT"));
        QCOMPARE(entries, 2);
        // With no progress report at all, the cancel can only have been noticed at an entry.
        QCOMPARE(reports, 0);
    }

    // The text is 2000 lines of 37 bytes, 74000 bytes in all. Stored, it must take more than ten
    // times the space of the archive made at the default level, a margin that container overhead
    // cannot blur.
    void create_usesCompressionLevel()
    {
        QTemporaryDir dir;
        const QString source = dir.path() + QStringLiteral("/src");
        QVERIFY(QDir().mkpath(source));
        QFile text(source + QStringLiteral("/text.txt"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        for (int i = 0; i < 2000; ++i)
            text.write("compressible text, compressible text\n");
        // Writes out the buffered text before the directory is archived.
        text.close();

        Lib7zArchive normal(dir.path() + QStringLiteral("/normal.7z"));
        QCOMPARE(normal.compressionLevel(), AbstractArchive::Normal);
        QVERIFY(normal.open(QIODevice::WriteOnly));
        QVERIFY2(normal.create({ source }), qPrintable(normal.errorString()));
        normal.close();

        Lib7zArchive stored(dir.path() + QStringLiteral("/stored.7z"));
        stored.setCompressionLevel(AbstractArchive::Non);
        QVERIFY(stored.open(QIODevice::WriteOnly));
        QVERIFY(stored.create({ source }));
        // Closed before the sizes are compared, like the first archive, so that both files are
        // complete.
        stored.close();
        QVERIFY(QFileInfo(dir.path() + QStringLiteral("/stored.7z")).size()
            > QFileInfo(dir.path() + QStringLiteral("/normal.7z")).size() * 10);

        // Opening the output works; the missing source is noticed only in create().
        Lib7zArchive failing(dir.path() + QStringLiteral("/failing.7z"));
        QVERIFY(failing.open(QIODevice::WriteOnly));
        QVERIFY(!failing.create({ dir.path() + QStringLiteral("/nothing") }));
        QVERIFY(failing.errorString().startsWith(QLatin1String("Cannot create archive")));
    }
};

// Provides main() with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(tst_Lib7zArchive)

#include "tst_lib7zarchive.moc"
