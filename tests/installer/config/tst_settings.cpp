#include "installer/config/repository.h"
#include "installer/config/repositorycategory.h"
#include "installer/config/settings.h"

#include <QFile>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace Nuvex;

using Updates = Settings::RepositoryUpdates;
Q_DECLARE_METATYPE(Updates)

static Repository repository(
    const char *url, bool isDefault = false, const char *username = nullptr)
{
    Repository result(QUrl(QString::fromLatin1(url)), isDefault);
    if (username)
        result.setUsername(QString::fromLatin1(username));
    return result;
}

static QStringList urls(const QSet<Repository> &repositories)
{
    QStringList result;
    for (const Repository &repository : repositories)
        result.append(repository.url().toString());
    result.sort();
    return result;
}

static RepositoryCategory category(const char *name, const QSet<Repository> &repositories)
{
    RepositoryCategory result;
    result.setDisplayName(QString::fromLatin1(name));
    result.setRepositories(repositories);
    return result;
}

class tst_Settings : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_count = 0;

    // Settings read from a config.xml holding the required elements and the given body.
    Settings fromBody(const QByteArray &body, const QString &prefix = QLatin1String("/prefix"))
    {
        const QString path = m_dir.filePath(QString::fromLatin1("config%1.xml").arg(++m_count));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("Cannot write %s", qPrintable(path));
        file.write("<Installer><Name>N</Name><Version>1</Version>" + body + "</Installer>");
        file.close();
        return Settings::fromFileAndPrefix(path, prefix);
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void pathAccessors_resolveAgainstThePrefix_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("expected");

        const QString resourcePrefix = QLatin1String(":/metadata/installer-config");
        QTest::newRow("relative") << QByteArray("<Logo>images/logo.png</Logo>") << resourcePrefix
                                  << resourcePrefix + "/images/logo.png";
        QTest::newRow("absolute") << QByteArray("<Logo>/opt/logo.png</Logo>") << resourcePrefix
                                  << "/opt/logo.png";
        QTest::newRow("resource") << QByteArray("<Logo>:/logo.png</Logo>") << resourcePrefix
                                  << ":/logo.png";
        QTest::newRow("empty") << QByteArray("<Logo></Logo>") << resourcePrefix << QString();
        QTest::newRow("absent") << QByteArray() << resourcePrefix << QString();
    }

    void pathAccessors_resolveAgainstThePrefix()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, prefix);
        QFETCH(QString, expected);
        QCOMPARE(fromBody(body, prefix).logo(), expected);
    }

    void pathAccessors_readTheirKeys()
    {
        const Settings settings = fromBody("<Watermark>w.png</Watermark><Banner>b.png</Banner>"
                                           "<Background>g.png</Background>"
                                           "<PageListPixmap>p.png</PageListPixmap>"
                                           "<StyleSheet>style.qss</StyleSheet>");
        QCOMPARE(settings.watermark(), QLatin1String("/prefix/w.png"));
        QCOMPARE(settings.banner(), QLatin1String("/prefix/b.png"));
        QCOMPARE(settings.background(), QLatin1String("/prefix/g.png"));
        QCOMPARE(settings.pageListPixmap(), QLatin1String("/prefix/p.png"));
        QCOMPARE(settings.styleSheet(), QLatin1String("/prefix/style.qss"));
    }

    void installerApplicationIcon_getsTheIconSuffix()
    {
        QCOMPARE(Settings().systemIconSuffix(), QLatin1String(".png"));
        QCOMPARE(
            fromBody(QByteArray()).installerApplicationIcon(), QLatin1String(":/installer.png"));
        QCOMPARE(fromBody("<InstallerApplicationIcon>icons/app</InstallerApplicationIcon>", "/p")
                     .installerApplicationIcon(),
            QLatin1String("/p/icons/app.png"));
    }

    void textAccessors_readTheirKeys()
    {
        const Settings settings = fromBody(
            "<Title>T</Title><Publisher>P</Publisher><ProductUrl>https://example.com</ProductUrl>"
            "<TargetDir>/opt/t</TargetDir><StartMenuDir>S</StartMenuDir>"
            "<RemoveTargetDir>false</RemoveTargetDir><RunProgramDescription>R"
            "</RunProgramDescription><TargetConfigurationFile>c.xml</TargetConfigurationFile>"
            "<WizardStyle>Modern</WizardStyle><TitleColor>#ff0000</TitleColor>"
            "<ControlScript>control.qs</ControlScript>");
        QCOMPARE(settings.applicationName(), QLatin1String("N"));
        QCOMPARE(settings.version(), QLatin1String("1"));
        QCOMPARE(settings.title(), QLatin1String("T"));
        QCOMPARE(settings.publisher(), QLatin1String("P"));
        QCOMPARE(settings.url(), QLatin1String("https://example.com"));
        QCOMPARE(settings.targetDir(), QLatin1String("/opt/t"));
        QCOMPARE(settings.startMenuDir(), QLatin1String("S"));
        QCOMPARE(settings.removeTargetDir(), QLatin1String("false"));
        QCOMPARE(settings.runProgramDescription(), QLatin1String("R"));
        QCOMPARE(settings.configurationFileName(), QLatin1String("c.xml"));
        QCOMPARE(settings.wizardStyle(), QLatin1String("Modern"));
        QCOMPARE(settings.titleColor(), QLatin1String("#ff0000"));
        QCOMPARE(settings.controlScript(), QLatin1String("control.qs"));
    }

    void lengths_areReadInPixels_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("expected");

        const QFontMetricsF metrics(QGuiApplication::font());
        const auto nearest = [](double value) { return int(std::floor(value + 0.5)); };
        QTest::newRow("plain") << QByteArray("600") << 600;
        QTest::newRow("px with blanks") << QByteArray("  600px ") << 600;
        QTest::newRow("upper-case px") << QByteArray("600PX") << 600;
        QTest::newRow("em") << QByteArray("2em") << nearest(2 * metrics.height());
        QTest::newRow("upper-case ex") << QByteArray("1.5EX") << nearest(1.5 * metrics.xHeight());
        QTest::newRow("no number") << QByteArray("abc") << 0;
        QTest::newRow("other unit") << QByteArray("600 pt") << 0;
    }

    void lengths_areReadInPixels()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, expected);
        const Settings settings
            = fromBody("<WizardDefaultWidth>" + text + "</WizardDefaultWidth><WizardDefaultHeight>"
                + text + "</WizardDefaultHeight><WizardMinimumWidth>" + text
                + "</WizardMinimumWidth><WizardMinimumHeight>" + text + "</WizardMinimumHeight>");
        QCOMPARE(settings.wizardDefaultWidth(), expected);
        QCOMPARE(settings.wizardDefaultHeight(), expected);
        QCOMPARE(settings.wizardMinimumWidth(), expected);
        QCOMPARE(settings.wizardMinimumHeight(), expected);
    }

    void wizardDefaultWidth_followsThePageList()
    {
        QCOMPARE(Settings().wizardDefaultWidth(), 800);
        QCOMPARE(fromBody(QByteArray()).wizardDefaultWidth(), 800);
        QCOMPARE(
            fromBody("<WizardShowPageList>false</WizardShowPageList>").wizardDefaultWidth(), 0);
        QCOMPARE(Settings().wizardDefaultHeight(), 0);
    }

    void booleans_followTheTextRule_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("expected");
        QTest::newRow("FALSE") << QByteArray("FALSE") << false;
        QTest::newRow("0") << QByteArray("0") << false;
        QTest::newRow("false") << QByteArray("false") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("no") << QByteArray("no") << true;
        QTest::newRow("off") << QByteArray("off") << true;
        QTest::newRow("1") << QByteArray("1") << true;
        QTest::newRow("true") << QByteArray("true") << true;
    }

    void booleans_followTheTextRule()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, expected);
        const QStringList keys { "WizardShowPageList", "InstallActionColumnVisible",
            "AllowSpaceInPath", "AllowNonAsciiCharacters", "DisableAuthorizationFallback",
            "DisableCommandLineInterface", "RepositorySettingsPageVisible",
            "AllowUnstableComponents", "SaveDefaultRepositories", "CreateLocalRepository",
            "DependsOnLocalInstallerBinary" };
        QByteArray body;
        for (const QString &key : keys)
            body += "<" + key.toLatin1() + ">" + text + "</" + key.toLatin1() + ">";
        const Settings settings = fromBody(body);
        QCOMPARE(settings.wizardShowPageList(), expected);
        QCOMPARE(settings.installActionColumnVisible(), expected);
        QCOMPARE(settings.allowSpaceInPath(), expected);
        QCOMPARE(settings.allowNonAsciiCharacters(), expected);
        QCOMPARE(settings.disableAuthorizationFallback(), expected);
        QCOMPARE(settings.disableCommandLineInterface(), expected);
        QCOMPARE(settings.repositorySettingsPageVisible(), expected);
        QCOMPARE(settings.allowUnstableComponents(), expected);
        QCOMPARE(settings.saveDefaultRepositories(), expected);
        QCOMPARE(settings.createLocalRepository(), expected);
        QCOMPARE(settings.dependsOnLocalInstallerBinary(), expected);
    }

    void booleans_defaultWhenAbsent()
    {
        const Settings settings;
        QVERIFY(settings.wizardShowPageList());
        QVERIFY(!settings.installActionColumnVisible());
        QVERIFY(settings.allowSpaceInPath());
        QVERIFY(!settings.allowNonAsciiCharacters());
        QVERIFY(!settings.disableAuthorizationFallback());
        QVERIFY(!settings.disableCommandLineInterface());
        QVERIFY(settings.repositorySettingsPageVisible());
        QVERIFY(settings.saveDefaultRepositories());
        QVERIFY(!settings.createLocalRepository());
        QVERIFY(!settings.dependsOnLocalInstallerBinary());
    }

    void allowUnstableComponents_defaultsDifferByOrigin()
    {
        Settings settings;
        QVERIFY(settings.allowUnstableComponents());
        QVERIFY(!fromBody(QByteArray()).allowUnstableComponents());
        settings.setAllowUnstableComponents(false);
        QCOMPARE(settings.value(QLatin1String("AllowUnstableComponents")), QVariant(false));
    }

    void repositoryCategoryDisplayName_hasADefaultCaption()
    {
        QCOMPARE(Settings().repositoryCategoryDisplayName(), QLatin1String("Select Categories"));
        Settings settings;
        settings.setRepositoryCategoryDisplayName(QLatin1String("Extras"));
        QCOMPARE(settings.repositoryCategoryDisplayName(), QLatin1String("Extras"));
    }

    void translations_areAStringList()
    {
        Settings settings;
        QVERIFY(settings.translations().isEmpty());
        settings.setTranslations({ "de", "fr" });
        QCOMPARE(settings.translations(), QStringList({ "de", "fr" }));
    }

    void writeThroughACopy_leavesTheOriginal()
    {
        Settings original;
        original.setTranslations({ "de" });
        original.addUserRepositories({ repository("https://example.com/a") });
        Settings copy;
        copy = original;
        copy.setTranslations({ "fr" });
        copy.addUserRepositories({ repository("https://example.com/b") });
        copy.setProxyType(Settings::UserDefinedProxyType);

        QCOMPARE(original.translations(), QStringList({ "de" }));
        QCOMPARE(urls(original.userRepositories()), QStringList({ "https://example.com/a" }));
        QCOMPARE(original.proxyType(), Settings::NoProxyType);
        QCOMPARE(urls(copy.userRepositories()),
            QStringList({ "https://example.com/a", "https://example.com/b" }));
    }

    void value_returnsTheRepositoryAddedLast()
    {
        Settings settings;
        settings.addDefaultRepositories({ repository("https://example.com/a", true) });
        settings.addDefaultRepositories({ repository("https://example.com/b", true) });
        QCOMPARE(settings.value(QLatin1String("Repositories")).value<Repository>().url(),
            QUrl("https://example.com/b"));
        QCOMPARE(settings.defaultRepositories().size(), 2);
    }

    void replacementRepositories_standAlone()
    {
        Settings settings;
        settings.addDefaultRepositories({ repository("https://example.com/default", true) });
        settings.addUserRepositories({ repository("https://example.com/user") });
        settings.addTemporaryRepositories(QSet<Repository>(), true);
        QVERIFY(settings.hasReplacementRepos());
        QVERIFY(settings.repositories().isEmpty());
        QVERIFY(!settings.containsValue(QLatin1String("TemporaryRepositories")));

        settings.addTemporaryRepositories({ repository("https://example.com/temporary") }, true);
        QCOMPARE(urls(settings.repositories()), QStringList({ "https://example.com/temporary" }));

        // A later add without replacement ends the replacement.
        settings.addTemporaryRepositories({ repository("https://example.com/more") }, false);
        QVERIFY(!settings.hasReplacementRepos());
        QCOMPARE(urls(settings.repositories()),
            QStringList({ "https://example.com/default", "https://example.com/more",
                "https://example.com/temporary", "https://example.com/user" }));

        settings.setTemporaryRepositories({ repository("https://example.com/only") }, true);
        QCOMPARE(urls(settings.repositories()), QStringList({ "https://example.com/only" }));
    }

    void repositories_keepTheFirstOfEqualOnes()
    {
        Settings settings;
        settings.addUserRepositories({ repository("https://example.com/a") });
        settings.addUserRepositories({ repository("https://example.com/a") });
        QCOMPARE(settings.userRepositories().size(), 1);

        Repository compressed(QUrl("https://example.com/a"), false, true);
        settings.addTemporaryRepositories({ compressed }, false);
        const QSet<Repository> repositories = settings.repositories();
        QCOMPARE(repositories.size(), 1);
        QVERIFY(!repositories.begin()->isCompressed());

        // A default and a user repository of one URL are not equal: both remain.
        settings.addDefaultRepositories({ repository("https://example.com/a", true) });
        QCOMPARE(settings.repositories().size(), 2);

        settings.setUserRepositories(QSet<Repository>());
        QVERIFY(settings.userRepositories().isEmpty());
    }

    void updateRepositories_appliesTheTable_data()
    {
        QTest::addColumn<Updates>("updates");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QStringList>("expected");

        const QStringList initial { "https://example.com/a", "https://example.com/b" };
        QTest::newRow("empty table") << Updates() << int(Settings::NoChanges) << initial;

        Updates addPresent;
        addPresent.insert(
            "add", qMakePair(repository("https://example.com/a", true, "user"), Repository()));
        QTest::newRow("add present URL") << addPresent << int(Settings::NoChanges) << initial;

        Updates replaceByUrl;
        replaceByUrl.insert("replace",
            qMakePair(repository("https://example.com/a", true, "other"),
                repository("https://example.com/c", true)));
        QTest::newRow("replace matched by URL")
            << replaceByUrl << int(Settings::ChangesApplied)
            << QStringList({ "https://example.com/b", "https://example.com/c" });

        Updates replaceThenAdd;
        replaceThenAdd.insert("replace",
            qMakePair(repository("https://example.com/a", true),
                repository("https://example.com/c", true)));
        replaceThenAdd.insert(
            "add", qMakePair(repository("https://example.com/a", true), Repository()));
        QTest::newRow("replace then add")
            << replaceThenAdd << int(Settings::ChangesApplied)
            << QStringList(
                   { "https://example.com/a", "https://example.com/b", "https://example.com/c" });

        Updates remove;
        remove.insert("remove", qMakePair(repository("https://example.com/b", true), Repository()));
        remove.insert("remove", qMakePair(repository("https://example.com/x", true), Repository()));
        QTest::newRow("remove") << remove << int(Settings::ChangesApplied)
                                << QStringList({ "https://example.com/a" });

        Updates unknownAction;
        unknownAction.insert("rename",
            qMakePair(repository("https://example.com/a", true),
                repository("https://example.com/z", true)));
        QTest::newRow("unknown action") << unknownAction << int(Settings::NoChanges) << initial;
    }

    void updateRepositories_appliesTheTable()
    {
        QFETCH(Updates, updates);
        QFETCH(int, outcome);
        QFETCH(QStringList, expected);

        Settings settings;
        settings.addDefaultRepositories({ repository("https://example.com/a", true),
            repository("https://example.com/b", true) });
        settings.addUserRepositories({ repository("https://example.com/a", true),
            repository("https://example.com/b", true) });
        QCOMPARE(int(settings.updateDefaultRepositories(updates)), outcome);
        QCOMPARE(urls(settings.defaultRepositories()), expected);
        QCOMPARE(int(settings.updateUserRepositories(updates)), outcome);
        QCOMPARE(urls(settings.userRepositories()), expected);
    }

    void updateRepositoryCategories_needsFullEquality()
    {
        const Repository a = repository("https://example.com/a", true);
        Settings settings;
        settings.addRepositoryCategories(
            { category("One", { a, repository("https://example.com/b", true) }),
                category("Two", { a }) });

        Updates otherUser;
        otherUser.insert("replace",
            qMakePair(repository("https://example.com/a", true, "other"),
                repository("https://example.com/c", true)));
        QCOMPARE(settings.updateRepositoryCategories(otherUser), Settings::NoChanges);
        QCOMPARE(settings.updateRepositoryCategories(Updates()), Settings::NoChanges);

        Updates exact;
        exact.insert("replace", qMakePair(a, repository("https://example.com/c", true)));
        QCOMPARE(settings.updateRepositoryCategories(exact), Settings::ChangesApplied);
        const QMap<QString, RepositoryCategory> categories
            = settings.organizedRepositoryCategories();
        QCOMPARE(urls(categories.value("One").repositories()),
            QStringList({ "https://example.com/b", "https://example.com/c" }));
        QCOMPARE(
            urls(categories.value("Two").repositories()), QStringList({ "https://example.com/c" }));
        QCOMPARE(settings.repositoryCategories().size(), 2);
    }

    void organizedRepositoryCategories_sortByName()
    {
        Settings settings;
        settings.addRepositoryCategories({ category("b", {}), category("A", {}) });
        settings.addRepositoryCategories({ category("a", {}) });
        QCOMPARE(settings.organizedRepositoryCategories().keys(), QStringList({ "A", "a", "b" }));
        settings.setRepositoryCategories({ category("z", {}) });
        QCOMPARE(settings.organizedRepositoryCategories().keys(), QStringList({ "z" }));
    }

    void proxies_areStored()
    {
        Settings settings;
        QCOMPARE(settings.proxyType(), Settings::NoProxyType);
        QVERIFY(settings.ftpProxy().hostName().isEmpty());
        QCOMPARE(settings.ftpProxy().port(), quint16(0));
        QCOMPARE(settings.httpProxy().type(), QNetworkProxy::DefaultProxy);

        const QNetworkProxy ftp(QNetworkProxy::FtpCachingProxy, "ftp.proxy", 2121);
        const QNetworkProxy http(QNetworkProxy::HttpProxy, "http.proxy", 3128, "u", "p");
        settings.setProxyType(Settings::UserDefinedProxyType);
        settings.setFtpProxy(ftp);
        settings.setHttpProxy(http);
        QCOMPARE(settings.proxyType(), Settings::UserDefinedProxyType);
        QCOMPARE(settings.value(QLatin1String("ProxyType")), QVariant(2));
        QCOMPARE(settings.ftpProxy(), ftp);
        QCOMPARE(settings.httpProxy(), http);
    }
};

QTEST_MAIN(tst_Settings)

#include "tst_settings.moc"
