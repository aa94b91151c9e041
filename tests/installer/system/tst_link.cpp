/*
 * Exercises making and removing symbolic links through Link, on entries in a temporary folder that
 * each test creates for itself. What Link reports is compared with what is really on disk, read
 * back through Qt's own file classes. The refused cases also check that a file already in place
 * keeps its content.
 */
#include "installer/system/link.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "testfiles.h"

using TestFiles::readFile;
using TestFiles::writeFile;

namespace {

} // namespace

class tst_Link : public QObject
{
    Q_OBJECT

private slots:
    void create_makesMissingParentsAndAbsoluteTarget();
    void create_leavesExistingEntryAlone();
    void create_fileInPlaceOfParentFolder();
    void remove_onlyRemovesLinks();
};

void tst_Link::create_makesMissingParentsAndAbsoluteTarget()
{
    QTemporaryDir temp;
    writeFile(temp.filePath("target.txt"), "content");
    const QString link = temp.filePath("a/b/link");

    // The relative target is to be resolved against the current folder, which belongs to the whole
    // process, so it is put back before any check can leave the function.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(temp.path());
    const Link created = Link::create(link, "target.txt");
    QDir::setCurrent(previous);

    QVERIFY(created.exists());
    QCOMPARE(created.path(), link);
    QCOMPARE(QFile::symLinkTarget(link), temp.filePath("target.txt"));
    QCOMPARE(readFile(link), QByteArray("content"));

    // The target need not exist.
    QVERIFY(Link::create(temp.filePath("dangling"), temp.filePath("nowhere")).exists());
}

void tst_Link::create_leavesExistingEntryAlone()
{
    QTemporaryDir temp;
    const QString existing = temp.filePath("existing");
    writeFile(existing, "kept");
    // Has to be announced before the call. QTest fails the test if this exact text never arrives,
    // so the warning itself is checked too.
    QTest::ignoreMessage(QtWarningMsg,
        qPrintable(QString("Cannot create a symlink from \"%1\" to \"%2\" : -1")
                       .arg(existing, temp.filePath("other"))));
    const Link link = Link::create(existing, temp.filePath("other"));
    QVERIFY(!link.exists());
    QCOMPARE(readFile(existing), QByteArray("kept"));
}

void tst_Link::create_fileInPlaceOfParentFolder()
{
    QTemporaryDir temp;
    writeFile(temp.filePath("file"), "kept");
    // "file" is a regular file, so the parent folder file/sub cannot be made.
    const QString link = temp.filePath("file/sub/link");
    QTest::ignoreMessage(
        QtWarningMsg, qPrintable(QString("Cannot create the needed directories \"%1\"").arg(link)));
    QVERIFY(!Link::create(link, temp.path()).exists());
    QCOMPARE(readFile(temp.filePath("file")), QByteArray("kept"));
}

void tst_Link::remove_onlyRemovesLinks()
{
    QTemporaryDir temp;
    const QString file = temp.filePath("file");
    writeFile(file, "kept");
    Link notALink(file);
    QVERIFY(!notALink.exists());
    QVERIFY(!notALink.remove());
    QCOMPARE(readFile(file), QByteArray("kept"));

    const QString dangling = temp.filePath("dangling");
    QVERIFY(QFile::link(temp.filePath("nowhere"), dangling));
    Link link(dangling);
    QVERIFY(link.exists());
    QVERIFY(link.remove());
    // QFileInfo::exists() follows links and is false for a dangling one even while it is there,
    // hence isSymLink().
    QVERIFY(!QFileInfo(dangling).isSymLink());

    const QString toFile = temp.filePath("tofile");
    QVERIFY(QFile::link(file, toFile));
    QVERIFY(Link(toFile).remove());
    QCOMPARE(readFile(file), QByteArray("kept"));
    QVERIFY(!Link(temp.filePath("missing")).remove());
}

QTEST_GUILESS_MAIN(tst_Link)

#include "tst_link.moc"
