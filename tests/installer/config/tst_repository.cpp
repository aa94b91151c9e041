#include "installer/config/packagesource.h"
#include "installer/config/repository.h"
#include "installer/config/repositorycategory.h"
#include "lumotools/download/downloadschemes.h"

#include <QDataStream>
#include <QSettings>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

using namespace Nuvex;

// The reference stream form, built byte by byte: a byte array is a 32-bit big-endian length and
// its bytes, a boolean one byte.
static QByteArray streamBytes(const QByteArray &data)
{
    QByteArray result(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), result.data());
    return result + data;
}

static Repository sampleRepository()
{
    Repository repository(QUrl("https://example.com/my repo/"), true, true);
    repository.setEnabled(false);
    repository.setUsername(QString::fromUtf8("jürgen"));
    repository.setPassword(QLatin1String("pa:ss"));
    repository.setDisplayName(QLatin1String("Main"));
    repository.setCategoryName(QString::fromUtf8("Kätegorie ✓"));
    return repository;
}

static void compareAllFields(const Repository &actual, const Repository &expected)
{
    QCOMPARE(actual.url(), expected.url());
    QCOMPARE(actual.isDefault(), expected.isDefault());
    QCOMPARE(actual.isEnabled(), expected.isEnabled());
    QCOMPARE(actual.username(), expected.username());
    QCOMPARE(actual.password(), expected.password());
    QCOMPARE(actual.displayname(), expected.displayname());
    QCOMPARE(actual.categoryname(), expected.categoryname());
}

class tst_Repository : public QObject
{
    Q_OBJECT

private slots:
    void constructors_setTheFlags()
    {
        const Repository empty;
        QVERIFY(!empty.isValid());
        QVERIFY(!empty.isDefault());
        QVERIFY(!empty.isEnabled());
        QVERIFY(!empty.isCompressed());
        QVERIFY(empty.username().isNull());

        const Repository fromUrl(QUrl("https://example.com/repo"), true, true);
        QVERIFY(fromUrl.isValid());
        QVERIFY(fromUrl.isDefault());
        QVERIFY(fromUrl.isEnabled());
        QVERIFY(fromUrl.isCompressed());
        QVERIFY(fromUrl.username().isEmpty());

        Repository assigned;
        assigned = sampleRepository();
        compareAllFields(assigned, sampleRepository());
        QVERIFY(assigned.isCompressed());
        const Repository copy(assigned);
        QVERIFY(copy.isCompressed());
        compareAllFields(copy, assigned);
    }

    void displayname_fallsBackToTheUrl()
    {
        Repository repository(QUrl("https://example.com/my%20repo"), false);
        QCOMPARE(repository.displayname(), QLatin1String("https://example.com/my repo"));
        repository.setDisplayName(QLatin1String("Named"));
        QCOMPARE(repository.displayname(), QLatin1String("Named"));
    }

    // A configuration's "Url" element may carry credentials in the URL itself.
    void displayname_fallbackLeavesCredentialsOut()
    {
        const Repository repository(
            QUrl(QStringLiteral("https://alice:p%20a%2Fs%40s:w@example.com/repo")), false);
        QCOMPARE(repository.displayname(), QLatin1String("https://example.com/repo"));
        QCOMPARE(repository.url().password(), QLatin1String("p a/s@s:w"));
    }

    void equality_ignoresCategoryAndCompression()
    {
        const Repository a(QUrl("https://example.com/repo"), false, false);
        Repository b(QUrl("https://example.com/repo"), false, true);
        b.setCategoryName(QLatin1String("Other"));
        QVERIFY(a == b);
        QCOMPARE(qHash(a), qHash(b));
        QCOMPARE(qHash(a, 42), qHash(QUrl("https://example.com/repo"), 0) ^ 42u);
        QCOMPARE(QSet<Repository>({ a, b }).size(), 1);

        // Differing only in the enabled flag: distinct set members with equal hashes.
        Repository c(a);
        c.setEnabled(false);
        QVERIFY(a != c);
        QCOMPARE(qHash(a), qHash(c));
        QCOMPARE(QSet<Repository>({ a, c }).size(), 2);

        const QList<std::function<void(Repository &)>> changes {
            [](Repository &r) { r.setUrl(QUrl("https://example.com/other")); },
            [](Repository &r) { r.setUsername(QLatin1String("u")); },
            [](Repository &r) { r.setPassword(QLatin1String("p")); },
            [](Repository &r) { r.setDisplayName(QLatin1String("d")); },
        };
        for (const auto &change : changes) {
            Repository changed(a);
            change(changed);
            QVERIFY(changed != a);
        }
        QVERIFY(a != Repository(QUrl("https://example.com/repo"), true));
    }

    void stream_writesTheExactForm()
    {
        QByteArray actual;
        {
            QDataStream stream(&actual, QIODevice::WriteOnly);
            stream << sampleRepository();
        }
        const QByteArray expected
            = streamBytes(QByteArray("https://example.com/my%20repo/").toBase64())
            + QByteArray(1, '\1') + QByteArray(1, '\0')
            + streamBytes(QString::fromUtf8("jürgen").toUtf8().toBase64())
            + streamBytes(QByteArray("pa:ss").toBase64())
            + streamBytes(QByteArray("Main").toBase64())
            + streamBytes(QString::fromUtf8("Kätegorie ✓").toUtf8().toBase64());
        QCOMPARE(actual.toHex(), expected.toHex());
    }

    void stream_roundTripLosesOnlyCompression()
    {
        QByteArray bytes;
        {
            QDataStream stream(&bytes, QIODevice::WriteOnly);
            stream << sampleRepository() << QVariant::fromValue(sampleRepository()) << qint32(7);
        }
        QDataStream stream(bytes);
        Repository direct;
        QVariant variant;
        qint32 trailer = 0;
        stream >> direct >> variant >> trailer;
        QCOMPARE(stream.status(), QDataStream::Ok);
        QCOMPARE(trailer, 7);

        compareAllFields(direct, sampleRepository());
        QVERIFY(direct == sampleRepository());
        QVERIFY(!direct.isCompressed());

        QCOMPARE(variant.userType(), qMetaTypeId<Repository>());
        const Repository fromVariant = variant.value<Repository>();
        compareAllFields(fromVariant, sampleRepository());
        QVERIFY(!fromVariant.isCompressed());
        // The variant carries the full type name.
        QVERIFY(bytes.contains("Nuvex::Repository"));
        QCOMPARE(QMetaType::type("Repository"), qMetaTypeId<Repository>());
    }

    void stream_readsEmptyValuesFromAShortStream()
    {
        Repository repository = sampleRepository();
        QDataStream stream(QByteArray(2, '\0'));
        stream >> repository;
        QVERIFY(repository.url().isEmpty());
        QVERIFY(repository.username().isEmpty());
        QVERIFY(!repository.isEnabled());
        // Not part of the stream form: left as it was.
        QVERIFY(repository.isCompressed());
    }

    void settingsFile_roundTripsRepositories()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("maintenancetool.ini");
        Repository plain(QUrl("file:///opt/repository"), false);
        {
            QSettings settings(path, QSettings::IniFormat);
            settings.setValue("DefaultRepositories",
                QVariantList {
                    QVariant::fromValue(sampleRepository()), QVariant::fromValue(plain) });
            settings.sync();
            QCOMPARE(settings.status(), QSettings::NoError);
        }
        // A copy under another name, so the values come from the file and not from the
        // in-process cache of the file just written.
        const QString copy = dir.filePath("copy.ini");
        QVERIFY(QFile::copy(path, copy));
        QSettings settings(copy, QSettings::IniFormat);
        const QVariantList list = settings.value("DefaultRepositories").toList();
        QCOMPARE(list.size(), 2);
        compareAllFields(list.at(0).value<Repository>(), sampleRepository());
        QVERIFY(!list.at(0).value<Repository>().isCompressed());
        compareAllFields(list.at(1).value<Repository>(), plain);
    }

    void settingsFile_readsAStoredFile()
    {
        // Written by an earlier build: the stored form must stay readable.
        QSettings settings(
            QLatin1String(SANDREL_TEST_DATA "/maintenancetool.ini"), QSettings::IniFormat);
        const QVariantList list = settings.value("DefaultRepositories").toList();
        QCOMPARE(list.size(), 2);
        compareAllFields(list.at(0).value<Repository>(), sampleRepository());
        QCOMPARE(list.at(1).value<Repository>().url(), QUrl("file:///opt/repository"));
    }

    void fromUserInput_movesCredentialsOutOfTheUrl()
    {
        const Repository repository = Repository::fromUserInput(
            QLatin1String("https://us%40er:p%3Ass%20w@example.com/repo"), true);
        QCOMPARE(repository.url(), QUrl("https://example.com/repo"));
        QCOMPARE(repository.username(), QLatin1String("us@er"));
        QCOMPARE(repository.password(), QLatin1String("p:ss w"));
        QVERIFY(!repository.isDefault());
        QVERIFY(repository.isEnabled());
        QVERIFY(repository.isCompressed());
        QVERIFY(repository.displayname() == QLatin1String("https://example.com/repo"));
        QVERIFY(repository.categoryname().isEmpty());
    }

    void fromUserInput_resolvesPaths_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected"); // relative to the working folder when it starts
                                               // with "./"

        QTest::newRow("absolute path") << "/opt/repo"
                                       << "file:///opt/repo";
        QTest::newRow("existing relative folder") << "local"
                                                  << "./local";
        QTest::newRow("supported scheme") << "ftp://example.com/x"
                                          << "ftp://example.com/x";
        QTest::newRow("host name") << "example.com/repo"
                                   << "http://example.com/repo";
        QTest::newRow("resource") << "resource://metadata/"
                                  << "resource://metadata/";
        // The parser reads a scheme ("c") that no downloader serves, and a folder of exactly
        // that text exists: it is a local path.
        QTest::newRow("unsupported scheme naming a folder") << "C:/x"
                                                            << "./c:/x";
        QTest::newRow("unsupported scheme, nothing there") << "zz:nothing"
                                                           << "zz:nothing";
        // A supported scheme is left as parsed, even when a folder of that text exists.
        QTest::newRow("supported scheme naming a folder") << "FTP:/y"
                                                          << "ftp:/y";
    }

    void fromUserInput_resolvesPaths()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (const char *folder : { "local", "c:/x", "ftp:/y" })
            QVERIFY(QDir(dir.path()).mkpath(QLatin1String(folder)));
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        const auto restore = qScopeGuard([&previous] { QDir::setCurrent(previous); });

        const QUrl url = Repository::fromUserInput(input).url();
        if (expected.startsWith(QLatin1String("./")))
            QCOMPARE(url, QUrl::fromLocalFile(dir.path() + expected.mid(1)));
        else
            QCOMPARE(url, QUrl(expected));
    }

    void supportedSchemes_areTheDownloaderSchemes()
    {
        QCOMPARE(LumoUpdater::supportedDownloadSchemes(),
            QStringList({ "file", "ftp", "http", "resource", "https" }));
    }

    void category_addsAndReplacesRepositories()
    {
        const Repository a(QUrl("https://example.com/a"), true);
        const Repository b(QUrl("https://example.com/b"), true);
        const Repository c(QUrl("https://example.com/c"), true);

        RepositoryCategory category;
        QVERIFY(!category.isEnabled());
        category.setRepositories({ a, b });
        category.setRepositories({ a });
        QCOMPARE(category.repositories(), QSet<Repository>({ a, b }));
        category.setRepositories({ c }, true);
        QCOMPARE(category.repositories(), QSet<Repository>({ c }));
    }

    void category_isIdentifiedByName()
    {
        RepositoryCategory one;
        one.setDisplayName(QLatin1String("Extras"));
        one.setRepositories({ Repository(QUrl("https://example.com/a"), true) });
        RepositoryCategory two;
        two.setDisplayName(QLatin1String("Extras"));
        two.setTooltip(QLatin1String("tip"));
        two.setEnabled(true);
        QVERIFY(one == two);
        QCOMPARE(qHash(one), qHash(two));
        QCOMPARE(qHash(one, 5), qHash(QString("Extras"), 0) ^ 5u);
        two.setDisplayName(QLatin1String("Other"));
        QVERIFY(one != two);
    }

    void category_streamRoundTripKeepsTheStreamAligned()
    {
        RepositoryCategory category;
        category.setDisplayName(QString::fromUtf8("Erweiterungen ✓"));
        category.setTooltip(QLatin1String("not written"));
        category.setEnabled(true);
        category.setRepositories({ sampleRepository() });

        QByteArray bytes;
        {
            QDataStream stream(&bytes, QIODevice::WriteOnly);
            stream << category << QVariant::fromValue(category) << qint32(9);
        }
        QVERIFY(bytes.startsWith(streamBytes(category.displayname().toUtf8().toBase64())));

        QDataStream stream(bytes);
        RepositoryCategory direct;
        QVariant variant;
        qint32 trailer = 0;
        stream >> direct >> variant >> trailer;
        QCOMPARE(stream.status(), QDataStream::Ok);
        QCOMPARE(trailer, 9);
        QCOMPARE(direct.displayname(), category.displayname());
        QVERIFY(direct.tooltip().isEmpty());
        QVERIFY(!direct.isEnabled());
        QCOMPARE(direct.repositories().size(), 1);
        compareAllFields(*direct.repositories().begin(), sampleRepository());
        QCOMPARE(variant.value<RepositoryCategory>().displayname(), category.displayname());
        QVERIFY(bytes.contains("Nuvex::RepositoryCategory"));
    }

    void packageSource_comparesUrlAndPriority()
    {
        const PackageSource empty;
        QCOMPARE(empty.priority, -1);
        QVERIFY(empty.url.isEmpty());

        const PackageSource a(QUrl("resource://metadata/"), 0);
        const PackageSource b(QUrl("resource://metadata/"), 1);
        QVERIFY(a != b);
        QCOMPARE(
            QSet<PackageSource>({ a, b, PackageSource(QUrl("resource://metadata/"), 0) }).size(),
            2);
        QCOMPARE(qHash(b, 3), qHash(QUrl("resource://metadata/"), 3) ^ 1u);
    }
};

QTEST_GUILESS_MAIN(tst_Repository)

#include "tst_repository.moc"
