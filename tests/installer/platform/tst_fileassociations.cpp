// The file-association store of the desktop, as a script sees it through the core: a MIME type
// of our own made with the real update-mime-database in a temporary XDG data folder, and the
// association files the desktop writes, each in its own folder of the search path.

#include "installer/core/packagemanagercore.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace Nuvex;

namespace {

// A plain character array, so each expression that joins it needs a QByteArray on one side; that
// is why the literals around it are wrapped.
const char sampleType[] = "application/x-sandrel-sample";

// Creates missing parent folders and replaces old content. The file is closed on return, so a
// program started afterwards reads it complete. Failure ends the whole run through qFatal, since a
// QVERIFY in a helper would return only from the helper.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("Cannot write %s", qPrintable(path));
    file.write(content);
}

} // namespace

// All lookups run against one temporary tree. initTestCase builds the MIME database and points the
// environment at the tree; each row then places at most one association file in it and asks a new
// core.
class tst_FileAssociations : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object and is shared by all rows, so files of one row stay until
    // the next one removes them.
    QTemporaryDir m_root;

    // The folder names here and in the next three functions must agree with the relative paths in
    // the table's "store" column, for example "config/mimeapps.list".
    QString configHome() const { return m_root.filePath(QStringLiteral("config")); }
    QString configDir() const { return m_root.filePath(QStringLiteral("xdg")); }
    QString dataHome() const { return m_root.filePath(QStringLiteral("data")); }
    QString dataDir() const { return m_root.filePath(QStringLiteral("share")); }

private slots:
    // Qt Test runs this once before the other test functions; if a check in it fails, they are not
    // run.
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        // The shared MIME database of the system stays readable through XDG_DATA_DIRS; the
        // sample type lives in the temporary data home only, so nothing on the machine
        // associates it with a program.
        writeFile(dataHome() + QLatin1String("/mime/packages/sandrel-sample.xml"),
            QByteArray(
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                "  <mime-type type=\"")
                + sampleType
                + "\">\n"
                  "    <comment>Sample</comment>\n"
                  "    <alias type=\"application/x-sandrel-old-sample\"/>\n"
                  "    <glob pattern=\"*.sdrsample\"/>\n"
                  "  </mime-type>\n"
                  "</mime-info>\n");
        QProcess update;
        // The tool reads the XML under "packages" and generates the lookup files beside that
        // folder, so the XML must be written first.
        update.start(
            QStringLiteral("update-mime-database"), { dataHome() + QLatin1String("/mime") });
        QVERIFY2(update.waitForFinished(Deadline::Program), "update-mime-database did not finish");
        // The exit code means something only after a normal exit, so a crash is ruled out first.
        QVERIFY2(update.exitStatus() == QProcess::NormalExit && update.exitCode() == 0,
            update.readAllStandardError().constData());

        qputenv("HOME", m_root.filePath(QStringLiteral("home")).toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", configHome().toLocal8Bit());
        qputenv("XDG_CONFIG_DIRS", configDir().toLocal8Bit());
        qputenv("XDG_DATA_HOME", dataHome().toLocal8Bit());
        // A colon-separated list in order of preference: the temporary folder comes before the
        // system's.
        qputenv("XDG_DATA_DIRS", (dataDir() + QLatin1String(":/usr/share")).toLocal8Bit());
    }

    // "store" is the one association file a row creates, relative to the temporary root; an empty
    // value creates none. No row writes a viewer.desktop, so a positive answer rests on the
    // association entry alone.
    void isFileExtensionRegistered_data()
    {
        QTest::addColumn<QString>("store");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<bool>("registered");

        const QByteArray defaultApplication
            = QByteArray("[Default Applications]\n") + sampleType + "=viewer.desktop\n";
        QTest::newRow("no association anywhere")
            << QString() << QByteArray() << QStringLiteral("sdrsample") << false;
        // No glob pattern covers this extension, so there is no type to look up although the store
        // holds a valid entry for the sample type.
        QTest::newRow("extension without a type")
            << QStringLiteral("config/mimeapps.list") << defaultApplication
            << QStringLiteral("sdrnothing") << false;
        QTest::newRow("empty extension")
            << QStringLiteral("config/mimeapps.list") << defaultApplication << QString() << false;
        QTest::newRow("default application of the user")
            << QStringLiteral("config/mimeapps.list") << defaultApplication
            << QStringLiteral("sdrsample") << true;
        // The pattern is "*.sdrsample"; the extension must match it regardless of case.
        QTest::newRow("extension in other case")
            << QStringLiteral("config/mimeapps.list") << defaultApplication
            << QStringLiteral("SdrSample") << true;
        QTest::newRow("added association of the system") << QStringLiteral("xdg/mimeapps.list")
                                                         << QByteArray("[Added Associations]\n")
                + sampleType + "=viewer.desktop;other.desktop;\n"
                                                         << QStringLiteral("sdrsample") << true;
        // The cache lists the program under the alias from the sample XML, not under the type's
        // main name, so aliases have to be looked up as well.
        QTest::newRow("program declaring the type, user folder")
            << QStringLiteral("data/applications/mimeinfo.cache")
            << QByteArray("[MIME Cache]\napplication/x-sandrel-old-sample=viewer.desktop;\n")
            << QStringLiteral("sdrsample") << true;
        QTest::newRow("program declaring the type, system folder")
            << QStringLiteral("share/applications/mimeinfo.cache")
            << QByteArray("[MIME Cache]\n") + sampleType + "=viewer.desktop;\n"
            << QStringLiteral("sdrsample") << true;
        // The key is present, but its list holds only a separator and therefore names no program.
        QTest::newRow("empty program list")
            << QStringLiteral("config/mimeapps.list")
            << QByteArray("[Default Applications]\n") + sampleType + "=;\n"
            << QStringLiteral("sdrsample") << false;
        // The type and a program both appear, but under a group that takes associations away, so
        // finding the key alone is not enough.
        QTest::newRow("another group")
            << QStringLiteral("config/mimeapps.list")
            << QByteArray("[Removed Associations]\n") + sampleType + "=viewer.desktop\n"
            << QStringLiteral("sdrsample") << false;
        QTest::newRow("another type") << QStringLiteral("config/mimeapps.list")
                                      << QByteArray("[Default Applications]\n"
                                                    "application/x-sandrel-other=viewer.desktop\n")
                                      << QStringLiteral("sdrsample") << false;
    }

    void isFileExtensionRegistered()
    {
        QFETCH(QString, store);
        QFETCH(QByteArray, content);
        QFETCH(QString, extension);
        QFETCH(bool, registered);

        const QStringList stores = { QStringLiteral("config/mimeapps.list"),
            QStringLiteral("xdg/mimeapps.list"), QStringLiteral("data/applications/mimeinfo.cache"),
            QStringLiteral("share/applications/mimeinfo.cache") };
        // Clears all four places because the root is shared; an entry left by an earlier row could
        // turn an expected false into true. Removing a file that does not exist merely returns
        // false.
        for (const QString &path : stores)
            QFile::remove(m_root.filePath(path));
        if (!store.isEmpty())
            writeFile(m_root.filePath(store), content);

        // Created after the row's file is in place, so the core cannot have seen the state of an
        // earlier row.
        PackageManagerCore core;
        QCOMPARE(core.isFileExtensionRegistered(extension), registered);
    }

    // The answer never comes from a file in the current folder that merely carries the name of
    // a registry hive.
    void isFileExtensionRegistered_ignoresCurrentFolder()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // Where there is no registry, QSettings would take such a name as a relative file path and
        // read this as INI content. The planted group matches the extension asked for below, so
        // reading it would show up as true.
        writeFile(folder.filePath(QStringLiteral("HKEY_CLASSES_ROOT")),
            "[.sdrplanted]\nDefault=planted\n");
        // The current folder belongs to the whole process. It is restored before the result is
        // checked, because a failing QVERIFY returns immediately and later code would run inside a
        // deleted folder.
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(folder.path()));
        PackageManagerCore core;
        const bool registered = core.isFileExtensionRegistered(QStringLiteral("sdrplanted"));
        QDir::setCurrent(previous);
        QVERIFY(!registered);
    }
};

QTEST_MAIN(tst_FileAssociations)

#include "tst_fileassociations.moc"
