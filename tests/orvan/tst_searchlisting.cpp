// What the search command lists from a repository whose names and texts are awkward: names with
// dashes and version-like tails, texts with commas, quotes, markup, links and variables, lists
// with and without a blank after the comma, and virtual components with a child. (A dependency
// on a name with a dash reads as a name and a version: no package here depends on one.) Each listed
// package carries the name, display name, version, description and dependencies of the index.

#include "runsandrel.h"
#include "sandrelfixtures.h"

#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

// One package of the repository and the texts a listing must show for it.
struct Offered
{
    QString name;
    QString displayName;
    QString version;
    QString description;
    QString dependencies;
    QString extra; // further elements of package.xml
};

QList<Offered> offered()
{
    return {
        { QStringLiteral("org.odd-name"), QStringLiteral("\u00d6dd & <N\u00e4me> \"quoted\""),
            QStringLiteral("1.0-rc.1"),
            QStringLiteral("Commas, 'quotes' & {external-link}='https://example.org/a' at "
                           "@TargetDir@"),
            QString(), QString() },
        { QStringLiteral("org.odd-name.child"), QStringLiteral("Child, with a comma"),
            QStringLiteral("2.0"), QStringLiteral("Lives under @RootDir@opt"),
            QStringLiteral("org.plain, org.base"), QString() },
        { QStringLiteral("tool-2.0"), QStringLiteral("Tool"), QStringLiteral("2.0.1"), QString(),
            QStringLiteral("org.plain,org.base"),
            QStringLiteral("<SortingPriority>5</SortingPriority>") },
        { QStringLiteral("org.plain"), QStringLiteral("Plain"), QStringLiteral("3"),
            QStringLiteral("Plain"), QString(), QString() },
        { QStringLiteral("org.base"), QStringLiteral("Base"), QStringLiteral("0.9"),
            QStringLiteral("Base"), QString(), QString() },
        { QStringLiteral("org.hidden"), QStringLiteral("Hidden"), QStringLiteral("1"),
            QStringLiteral("Virtual"), QString(), QStringLiteral("<Virtual>true</Virtual>") },
        { QStringLiteral("org.hidden.child"), QStringLiteral("Below hidden"), QStringLiteral("1"),
            QStringLiteral("Child of a virtual one"), QString(), QString() },
    };
}

QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

QString makeRepository(const QString &dir)
{
    const QString packages = dir + QLatin1String("/packages");
    for (const Offered &package : offered()) {
        QString xml = QStringLiteral("<?xml version=\"1.0\"?>\n<Package>\n"
                                     " <DisplayName>%1</DisplayName>\n"
                                     " <Version>%2</Version>\n"
                                     " <ReleaseDate>2024-01-01</ReleaseDate>\n")
                          .arg(escaped(package.displayName), escaped(package.version));
        if (!package.description.isEmpty()) {
            xml += QStringLiteral(" <Description>%1</Description>\n")
                       .arg(escaped(package.description));
        }
        if (!package.dependencies.isEmpty()) {
            xml += QStringLiteral(" <Dependencies>%1</Dependencies>\n")
                       .arg(escaped(package.dependencies));
        }
        xml += package.extra + QLatin1String("\n</Package>\n");
        const QString error = SandrelFixtures::writeFile(
            packages + QLatin1Char('/') + package.name + QLatin1String("/meta/package.xml"),
            xml.toUtf8());
        if (!error.isEmpty())
            return error;
    }
    return SandrelFixtures::run(QStringLiteral(REPOGEN),
        { QStringLiteral("--app-name"), QStringLiteral("{AnyApplication}"),
            dir + QLatin1String("/repository"), packages });
}

// The attributes of each package of the listing document in the output, by name.
// The packages listed, by name; \a order receives the names in the order they were printed.
QMap<QString, QXmlStreamAttributes> listedPackages(
    const QString &out, QString *error, QStringList *order)
{
    QMap<QString, QXmlStreamAttributes> packages;
    const int start = out.indexOf(QLatin1String("<availablepackages>"));
    const QString endTag = QStringLiteral("</availablepackages>");
    const int end = out.indexOf(endTag, start);
    if (start < 0 || end < 0)
        return packages;
    QXmlStreamReader reader(out.mid(start, end + endTag.size() - start));
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("package")) {
            const QXmlStreamAttributes attributes = reader.attributes();
            const QString name = attributes.value(QLatin1String("name")).toString();
            if (packages.contains(name))
                *error = QLatin1String("listed twice: ") + name;
            packages.insert(name, attributes);
            order->append(name);
            reader.skipCurrentElement();
        }
    }
    if (reader.hasError())
        *error = reader.errorString();
    return packages;
}

} // namespace

class tst_SearchListing : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_installer;
    QString m_repositoryUrl;

    // A search of the test repository with these arguments and variables; `output` gets what
    // a failed check shows.
    SandrelRun::Run search(const QStringList &arguments, QString *output,
        const QMap<QString, QString> &environment = {}) const
    {
        SandrelRun::Options options;
        options.program = m_installer;
        for (auto it = environment.cbegin(); it != environment.cend(); ++it)
            options.environment.insert(it.key(), it.value());
        const SandrelRun::Run run = SandrelRun::runSandrel(QStringList { "search", "--verbose" }
                + arguments + QStringList { "--set-temp-repository", m_repositoryUrl },
            options);
        *output = QStringLiteral("exit %1\n--- stdout\n%2\n--- stderr\n%3")
                      .arg(run.exitCode)
                      .arg(run.out, run.err);
        return run;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QString error = SandrelFixtures::makeInstaller(
            m_dir.path(), QStringLiteral("installer"), SandrelFixtures::configXml());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_installer = m_dir.filePath(QStringLiteral("installer"));
        error = makeRepository(m_dir.path());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_repositoryUrl
            = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("repository"))).toString();
    }

    void search_listsTheIndexTexts_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("listed");
        const QStringList shown { "org.base", "org.odd-name", "org.odd-name.child", "org.plain",
            "tool-2.0" };
        QTest::newRow("everything the tree shows") << QStringList() << shown;
        QTest::newRow("virtual components shown")
            << QStringList { "--show-virtual-components" }
            << QStringList { "org.base", "org.hidden", "org.hidden.child", "org.odd-name",
                   "org.odd-name.child", "org.plain", "tool-2.0" };
        QTest::newRow("a name with a dash")
            << QStringList { "odd-name" } << QStringList { "org.odd-name", "org.odd-name.child" };
        QTest::newRow("a name with a version-like tail")
            << QStringList { "^tool-2\\.0$" } << QStringList { "tool-2.0" };
        QTest::newRow("a hidden one by its name") << QStringList { "hidden" } << QStringList();
        // Filters see the component's values, variables substituted.
        QTest::newRow("filter on a substituted description") << QStringList { "--filter-packages",
            "Description=under /opt$" } << QStringList { "org.odd-name.child" };
        QTest::newRow("filter on dependencies, either separator")
            << QStringList { "--filter-packages", "Dependencies=org\\.plain" }
            << QStringList { "org.odd-name.child", "tool-2.0" };
        QTest::newRow("filter on a display name with markup") << QStringList { "--filter-packages",
            "DisplayName=<N.me>" } << QStringList { "org.odd-name" };
    }

    void search_listsTheIndexTexts()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, listed);

        QString output;
        const SandrelRun::Run run = search(arguments, &output);
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QVERIFY2(run.exitCode == 0, qPrintable(output));

        QString error;
        QStringList order;
        const QMap<QString, QXmlStreamAttributes> packages
            = listedPackages(run.out, &error, &order);
        QVERIFY2(error.isEmpty(), qPrintable(error + QLatin1Char('\n') + output));
        QVERIFY2(packages.keys() == listed, qPrintable(output));
        // Listed by name, whatever order the repository or the process's hashing gives.
        QVERIFY2(order == listed, qPrintable(output));
        if (listed.isEmpty()) {
            QVERIFY2(run.out.contains(QStringLiteral("No matching packages found.")),
                qPrintable(output));
        }
        for (const Offered &package : offered()) {
            if (!packages.contains(package.name))
                continue;
            const QXmlStreamAttributes attributes = packages.value(package.name);
            const auto attribute = [&attributes](const char *key) {
                return attributes.value(QLatin1String(key)).toString();
            };
            QCOMPARE(attribute("displayname"), package.displayName);
            QCOMPARE(attribute("version"), package.version);
            QCOMPARE(attribute("description"), package.description);
            QCOMPARE(attribute("dependencies"), package.dependencies);
        }
    }

    // Reading a local repository loads no network plugin and no TLS library: the toolkit's
    // bearer plugins would ask the system bus about network interfaces first, and TLS is
    // needed only for an https address.
    void search_localRepository_loadsNoNetworkLibraries()
    {
        QString output;
        const SandrelRun::Run run
            = search({}, &output, { { QStringLiteral("QT_DEBUG_PLUGINS"), QStringLiteral("1") } });
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QVERIFY2(run.exitCode == 0, qPrintable(output));
        QVERIFY2(run.out.contains(QStringLiteral("org.plain")), qPrintable(output));
        // The toolkit names every library it loads.
        const QString all = run.out + run.err;
        QVERIFY2(all.contains(QStringLiteral("QFactoryLoader")), qPrintable(output));
        const QRegularExpression loaded(QStringLiteral("loaded library \"[^\"]*\""));
        QStringList libraries;
        for (auto it = loaded.globalMatch(all); it.hasNext();)
            libraries.append(it.next().captured());
        QVERIFY2(
            libraries.filter(QRegularExpression(QStringLiteral("bearer|ssl|crypto"))).isEmpty(),
            qPrintable(libraries.join(QLatin1Char('\n')) + QLatin1Char('\n') + output));
    }
};

QTEST_GUILESS_MAIN(tst_SearchListing)
#include "tst_searchlisting.moc"
