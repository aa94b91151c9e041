// The journal's form on the disk, as its table states it (framing, record types, the fields of
// each in order, the toolkit's stream at Qt_5_15): what the writers put in a file is decoded
// here by hand, and bytes made here by hand, an earlier version's included, are read back. A
// journal left by one version of the program must be read by the next.

#include "installer/system/errors.h"
#include "installer/transaction/runjournal.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

using namespace Nuvex;

namespace {

// Eight characters without the terminating zero, so with the four bytes of the version the first
// record starts at byte 12.
const QByteArray Magic("TOLVJRNL");

struct Record
{
    quint8 type = 0;
    QByteArray fields;
};

// Length (4 bytes, little endian), the first 8 bytes of the payload's SHA-1, then the payload: the
// type byte and the fields. The length counts the type byte but not the 12 bytes before the
// payload, so a flush note with its one qint64 has length 9 and takes 21 bytes in the file.
QByteArray frame(quint8 type, const QByteArray &fields)
{
    QByteArray payload;
    payload.append(char(type));
    payload.append(fields);
    QByteArray record(4, '\0');
    qToLittleEndian(quint32(payload.size()), record.data());
    // The type byte is part of what is hashed, so a changed type fails the check just as a changed
    // field does.
    record += QCryptographicHash::hash(payload, QCryptographicHash::Sha1).left(8);
    return record + payload;
}

// Runs fill on a stream set to the journal's version and returns what it wrote. The operands'
// types decide the bytes, hence the casts in the callers: qint32(4) becomes 00 00 00 04, big
// endian as QDataStream has it by default, unlike the little endian numbers of the framing.
template <typename Fill>
QByteArray fieldsOf(Fill fill)
{
    QByteArray fields;
    QDataStream out(&fields, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_15);
    fill(out);
    return fields;
}

QByteArray header()
{
    QByteArray bytes = Magic;
    char version[4];
    qToLittleEndian(quint32(1), version);
    // The size is passed because the version holds zero bytes: 1 is stored as 01 00 00 00, and
    // without a size the array would end after the first byte.
    return bytes + QByteArray(version, 4);
}

// The records of the journal's bytes, each checked against its length and checksum.
QList<Record> recordsOf(const QByteArray &bytes)
{
    QList<Record> records;
    if (!bytes.startsWith(header()))
        return records;
    for (int at = 12; at < bytes.size();) {
        const quint32 length = qFromLittleEndian<quint32>(bytes.constData() + at);
        const QByteArray payload = bytes.mid(at + 12, int(length));
        // The size check catches a record that the end of the file cuts short, since mid() returns
        // only what is there. A length of 0 has to be refused before payload.at(0) is read below.
        if (length == 0 || payload.size() != int(length)
            || QCryptographicHash::hash(payload, QCryptographicHash::Sha1).left(8)
                != bytes.mid(at + 4, 8)) {
            // One bad record discards the good ones before it too, so a test cannot pass on the
            // intact front of a damaged file.
            return QList<Record>();
        }
        records.append({ quint8(payload.at(0)), payload.mid(1) });
        at += 12 + int(length);
    }
    return records;
}

// A file that cannot be opened reads as empty; recordsOf() then finds no header, and the test
// fails on the number of records.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Checks the two directions apart: one test takes apart what RunJournal writes, the other gives
// RunJournal::read() bytes built by frame() and fieldsOf(). A writer and a reader changed together
// would still agree with each other, but not with the forms spelled out here.
class tst_RunJournalForm : public QObject
{
    Q_OBJECT

private slots:
    void writers_writeTheTableForm();
    void read_readsTheTableForm_data();
    void read_readsTheTableForm();
};

// Has the journal write one record of each type from 1 to 8, in that order, and compares the
// fields byte for byte with ones streamed by hand. A field that is added, moved or given another
// width in a writer fails here.
void tst_RunJournalForm::writers_writeTheTableForm()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString target = QDir(folder.path()).canonicalPath();
    RunJournal::Begin begin;
    begin.kind = RunJournal::Kind::Maintenance;
    begin.target = target;
    begin.dataFile = target + QLatin1String("/tool.dat");
    begin.componentsFile = target + QLatin1String("/components.xml");
    begin.toolExecutable = target + QLatin1String("/tool");
    begin.stagedFiles = QStringList { begin.dataFile, begin.toolExecutable };
    const QString path = RunJournal::pathFor(begin.dataFile);
    const QString kept = RunJournal::keptFolderFor(begin.dataFile);
    const QString staged = target + QLatin1String("/tool.new");
    QFile stagedFile(staged);
    QVERIFY(stagedFile.open(QIODevice::WriteOnly));
    stagedFile.close();

    std::unique_ptr<RunJournal> journal = RunJournal::create(path, begin);
    journal->operation(4, RunJournal::Phase::Perform, QStringLiteral("Extract"),
        QStringLiteral("<operation/>"), { target + QLatin1String("/a") }, { QStringLiteral("r") });
    journal->undo(2, RunJournal::UndoPhase::Begin, QStringLiteral("Copy"), QStringLiteral("<u/>"));
    journal->purgeList({ qMakePair(QStringLiteral("Mkdir"), QStringLiteral("<m/>")) });
    journal->keptTree(kept + QLatin1String("/tree"));
    journal->keptOutside({ QStringLiteral("/elsewhere/file"), kept + QLatin1String("/outside/1"),
        RunJournal::KeptKind::File });
    journal->created({ target + QLatin1String("/settings.ini") });
    RunJournal::Commit commit;
    commit.componentsXml = "<Packages/>";
    commit.moves = { qMakePair(staged, begin.toolExecutable) };
    // A made-up number, not read from the staged file: it must reach the record as it was given.
    commit.inodes = { 7 };
    journal->commit(commit);
    journal->sync();

    // Flush notes lie between the records, each after what it says is on the disk.
    QList<Record> records;
    for (const Record &record : recordsOf(readAll(path))) {
        // How many flush notes there are is left open; each is only checked to hold one positive
        // qint64 and nothing behind it. They are set aside so that the remaining records line up
        // with the expected ones by index.
        if (record.type != 9) {
            records.append(record);
            continue;
        }
        QDataStream in(record.fields);
        in.setVersion(QDataStream::Qt_5_15);
        qint64 flushed = 0;
        in >> flushed;
        QVERIFY(in.status() == QDataStream::Ok && in.atEnd() && flushed > 0);
    }
    QCOMPARE(records.size(), 8);
    // No run id is set in begin, so the one in the first record can only be compared with what the
    // journal itself reports.
    const QByteArray runId = journal->runId();
    QVERIFY(!runId.isEmpty());
    const QList<QPair<quint8, QByteArray>> expected {
        { 1, fieldsOf([&](QDataStream &out) {
             // Kind Maintenance is stored as 2. The values after the run id belong to what begin
             // leaves unset; they are written all the same. A null QByteArray is streamed as the
             // length ff ff ff ff, an empty one as 00 00 00 00, so the comparison tells the two
             // apart.
             out << quint8(2) << target << begin.dataFile << begin.componentsFile
                 << begin.toolExecutable << false << false << begin.stagedFiles << runId
                 << QByteArray() << false << false << qint64(0) << quint32(0) << QByteArray();
         }) },
        { 2, fieldsOf([&](QDataStream &out) {
             out << qint32(4) << quint8(1) << QStringLiteral("Extract")
                 << QStringLiteral("<operation/>") << QStringList { target + QLatin1String("/a") }
                 << QStringList { QStringLiteral("r") };
         }) },
        { 3, fieldsOf([&](QDataStream &out) {
             out << qint32(2) << quint8(0) << QStringLiteral("Copy") << QStringLiteral("<u/>");
         }) },
        { 4, fieldsOf([&](QDataStream &out) {
             // The pairs are split into two lists, names first and then XML; entry i of one
             // belongs to entry i of the other.
             out << QStringList { QStringLiteral("Mkdir") }
                 << QStringList { QStringLiteral("<m/>") };
         }) },
        { 5, fieldsOf([&](QDataStream &out) { out << kept + QLatin1String("/tree"); }) },
        { 6, fieldsOf([&](QDataStream &out) {
             out << QStringLiteral("/elsewhere/file") << kept + QLatin1String("/outside/1")
                 << quint8(1);
         }) },
        { 7, fieldsOf([&](QDataStream &out) {
             out << QStringList { target + QLatin1String("/settings.ini") };
         }) },
        { 8, fieldsOf([&](QDataStream &out) {
             // The moves are split the same way, sources and then destinations, followed by the
             // inode numbers. The values after those were not set in the commit and are written
             // with their defaults.
             out << QByteArray("<Packages/>") << QStringList { staged }
                 << QStringList { begin.toolExecutable } << QList<quint64> { 7 } << QByteArray()
                 << false << false << qint64(0) << quint32(0);
         }) },
    };
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(records.at(i).type, expected.at(i).first);
        QCOMPARE(records.at(i).fields.toHex(), expected.at(i).second.toHex());
    }
    journal->remove();
}

void tst_RunJournalForm::read_readsTheTableForm_data()
{
    QTest::addColumn<bool>("earlierVersion");
    QTest::newRow("this version") << false;
    // No state in its beginning, nothing behind the moves of its commit.
    QTest::newRow("earlier version") << true;
}

void tst_RunJournalForm::read_readsTheTableForm()
{
    QFETCH(bool, earlierVersion);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString target = QDir(folder.path()).canonicalPath();
    const QString dataFile = target + QLatin1String("/tool.dat");
    const QString kept = RunJournal::keptFolderFor(dataFile);
    const QString tool = target + QLatin1String("/tool");
    const QString staged = target + QLatin1String("/tool.new");

    QByteArray bytes = header();
    bytes += frame(1, fieldsOf([&](QDataStream &out) {
        out << quint8(3) << target << dataFile << QString() << tool << true << true
            << QStringList { dataFile };
        // The earlier form ends right after the staged files. The reader has to accept these
        // fields being absent as a group, while it refuses a surplus field, as the end of this
        // test shows.
        if (!earlierVersion) {
            out << QByteArray("0123") << QByteArray("digest") << true << true << qint64(1700000000)
                << quint32(5) << QByteArray();
        }
    }));
    // The size is taken while the record is being built, before += appends it, so the note gives
    // the number of bytes that precede it, the header's 12 included.
    bytes += frame(9, fieldsOf([&](QDataStream &out) { out << qint64(bytes.size()); }));
    bytes += frame(2, fieldsOf([&](QDataStream &out) {
        out << qint32(3) << quint8(1) << QStringLiteral("Extract") << QStringLiteral("<e/>")
            << QStringList { target + QLatin1String("/a") } << QStringList { QStringLiteral("r") };
    }));
    // Operation 3 again, now in phase Done (2) and with both lists empty; the paths and records
    // checked below can therefore only come from the record before.
    bytes += frame(2, fieldsOf([&](QDataStream &out) {
        out << qint32(3) << quint8(2) << QStringLiteral("Extract") << QStringLiteral("<e/>")
            << QStringList() << QStringList();
    }));
    bytes += frame(4, fieldsOf([&](QDataStream &out) {
        out << QStringList { QStringLiteral("Copy") } << QStringList { QStringLiteral("<c/>") };
    }));
    bytes += frame(3, fieldsOf([&](QDataStream &out) {
        out << qint32(0) << quint8(0) << QStringLiteral("Copy") << QStringLiteral("<c/>");
    }));
    // Done (1) comes without the XML, so the reader has to keep it from the Begin record (0) of
    // the same undo.
    bytes += frame(3, fieldsOf([&](QDataStream &out) {
        out << qint32(0) << quint8(1) << QStringLiteral("Copy") << QString();
    }));
    bytes += frame(5, fieldsOf([&](QDataStream &out) { out << kept + QLatin1String("/tree"); }));
    bytes += frame(6, fieldsOf([&](QDataStream &out) {
        out << QStringLiteral("/elsewhere") << QString() << quint8(2);
    }));
    bytes += frame(7, fieldsOf([&](QDataStream &out) {
        out << QStringList { target + QLatin1String("/settings.ini") };
    }));
    bytes += frame(8, fieldsOf([&](QDataStream &out) {
        out << QByteArray("<Packages/>") << QStringList { staged } << QStringList { tool };
        if (!earlierVersion) {
            out << QList<quint64> { 9 } << QByteArray("data") << true << false << qint64(12)
                << quint32(34);
        }
    }));
    const QString path = RunJournal::pathFor(dataFile);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
    file.close();

    RunJournal::Contents contents;
    try {
        contents = RunJournal::read(path, target, dataFile);
    } catch (const Error &error) {
        QFAIL(qPrintable(error.message()));
    }
    // The size takes in every byte up to the last record's end, so nothing was dropped as an
    // incomplete tail.
    QCOMPARE(contents.wholeSize, qint64(bytes.size()));
    const RunJournal::Begin &begin = contents.begin;
    QCOMPARE(begin.kind, RunJournal::Kind::Purge);
    QCOMPARE(begin.target, target);
    QCOMPARE(begin.dataFile, dataFile);
    QCOMPARE(begin.componentsFile, QString());
    QCOMPARE(begin.toolExecutable, tool);
    QVERIFY(begin.removeTarget && begin.runsFromTool);
    QCOMPARE(begin.stagedFiles, QStringList { dataFile });
    QCOMPARE(begin.stateKnown, !earlierVersion);
    QCOMPARE(begin.runId, earlierVersion ? QByteArray() : QByteArray("0123"));
    QCOMPARE(begin.state.dataDigest, earlierVersion ? QByteArray() : QByteArray("digest"));
    QCOMPARE(begin.state.dataBirth.known, !earlierVersion);
    QCOMPARE(begin.state.dataBirth.seconds, earlierVersion ? 0 : qint64(1700000000));
    QCOMPARE(begin.state.dataBirth.nanoseconds, earlierVersion ? 0u : 5u);

    // A later record of an operation replaces the earlier, keeping what only the first names.
    QCOMPARE(contents.operations.size(), 1);
    const RunJournal::Operation operation = contents.operations.value(3);
    QCOMPARE(operation.phase, RunJournal::Phase::Done);
    QCOMPARE(operation.name, QStringLiteral("Extract"));
    QCOMPARE(operation.createdPaths, QStringList { target + QLatin1String("/a") });
    QCOMPARE(operation.recordsBefore, QStringList { QStringLiteral("r") });
    QVERIFY(contents.purgeListRecorded);
    QCOMPARE(contents.purgeList.size(), 1);
    QCOMPARE(contents.purgeList.first(), qMakePair(QStringLiteral("Copy"), QStringLiteral("<c/>")));
    QCOMPARE(contents.undone.value(0).phase, RunJournal::UndoPhase::Done);
    QCOMPARE(contents.undone.value(0).xml, QStringLiteral("<c/>"));
    QCOMPARE(contents.keptTree, kept + QLatin1String("/tree"));
    QCOMPARE(contents.keptOutside.size(), 1);
    QCOMPARE(contents.keptOutside.first().path, QStringLiteral("/elsewhere"));
    QCOMPARE(contents.keptOutside.first().kind, RunJournal::KeptKind::Folder);
    QCOMPARE(contents.created, QStringList { target + QLatin1String("/settings.ini") });
    QVERIFY(contents.commit.present);
    QCOMPARE(contents.commit.componentsXml, QByteArray("<Packages/>"));
    QCOMPARE(contents.commit.moves.size(), 1);
    QCOMPARE(contents.commit.moves.first(), qMakePair(staged, tool));
    QCOMPARE(contents.commit.inodes, earlierVersion ? QList<quint64>() : QList<quint64> { 9 });
    QCOMPARE(contents.commit.dataDigest, earlierVersion ? QByteArray() : QByteArray("data"));
    QCOMPARE(contents.commit.dataBirth.known, !earlierVersion);
    QCOMPARE(contents.commit.dataBirth.seconds, earlierVersion ? 0 : qint64(12));

    // A field more than the table has is damage, not something to pass over.
    bytes += frame(7, fieldsOf([&](QDataStream &out) { out << QStringList() << qint32(1); }));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
    file.close();
    // The added record has a correct length and checksum, as frame() made them, and the rest of
    // the file was read without error above, so only the surplus field can be the cause.
    QVERIFY_EXCEPTION_THROWN(RunJournal::read(path, target, dataFile), Error);
}

QTEST_GUILESS_MAIN(tst_RunJournalForm)

#include "tst_runjournalform.moc"
