/*
 * Checks what PackageManagerCore answers and signals when components ask for wizard pages, page
 * items, validators and licences. No wizard is attached: signal spies stand in for it, so the page
 * tests see both the returned bool and whether a request went out. The command line test also
 * routes Qt's messages through capture() into a list shared by the whole file, which has to be
 * emptied before the handler is installed. The licence test needs no signals and compares the
 * grouped result directly.
 */
#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"

#include <QSignalSpy>
#include <QtTest>

#include <mutex>

using namespace Nuvex;

namespace {

// Qt may call a message handler from whichever thread logs, so appends to the list are serialised.
std::mutex linesMutex;
QStringList lines;

// Keeps a message as "category|text", so that a comparison covers the logging category as well as
// the wording.
void capture(QtMsgType, const QMessageLogContext &context, const QString &text)
{
    std::lock_guard<std::mutex> lock(linesMutex);
    lines.append(QString::fromLatin1(context.category) + QLatin1Char('|') + text);
}

} // namespace

class tst_PageServices : public QObject
{
    Q_OBJECT

private slots:
    void commandLineRunDeclinesPages()
    {
        PackageManagerCore core;
        core.setCommandLineInstance(true);
        Component component(&core);
        QSignalSpy insertion(&core, &PackageManagerCore::wizardPageInsertionRequested);
        QSignalSpy removal(&core, &PackageManagerCore::wizardPageRemovalRequested);
        QSignalSpy item(&core, &PackageManagerCore::wizardWidgetInsertionRequested);
        QSignalSpy visibility(&core, &PackageManagerCore::wizardPageVisibilityChangeRequested);

        // The handler is in place for the four calls only. Their results are kept in variables and
        // checked after the previous handler is back, because a failing QVERIFY returns at once
        // and would leave capture() installed.
        lines.clear();
        const QtMessageHandler previous = qInstallMessageHandler(&capture);
        const bool added = core.addWizardPage(&component, QStringLiteral("Page"), 0x1000);
        const bool removed = core.removeWizardPage(&component, QStringLiteral("Page"));
        const bool itemAdded = core.addWizardPageItem(&component, QStringLiteral("Item"), 0x1000);
        const bool itemRemoved = core.removeWizardPageItem(&component, QStringLiteral("Item"));
        qInstallMessageHandler(previous);

        QVERIFY(!added && !removed && !itemAdded && !itemRemoved);
        // Four calls but three lines: declining the removal of a page item is expected to log
        // nothing. The whole list is compared, so an extra message fails as well.
        QCOMPARE(lines,
            QStringList({ QStringLiteral(
                              "tolv.developer.build|Headless installation: skip wizard page "
                              "addition: Page"),
                QStringLiteral("tolv.developer.build|Headless installation: skip wizard page "
                               "removal: Page"),
                QStringLiteral("tolv.developer.build|Headless installation: skip wizard page item "
                               "addition: Item") }));
        QVERIFY(insertion.isEmpty() && removal.isEmpty() && item.isEmpty());

        // Visibility is not declined in a command line run: the call gives true and the request
        // goes out, with the visible flag first and the page id second.
        QVERIFY(core.setDefaultPageVisible(0x2000, false));
        QCOMPARE(visibility.count(), 1);
        QCOMPARE(visibility.at(0).at(0).toBool(), false);
        QCOMPARE(visibility.at(0).at(1).toInt(), 0x2000);
    }

    void missingWidgetGivesFalse()
    {
        PackageManagerCore core;
        Component component(&core);
        QSignalSpy insertion(&core, &PackageManagerCore::wizardPageInsertionRequested);
        QSignalSpy item(&core, &PackageManagerCore::wizardWidgetInsertionRequested);
        // Nothing gave the component a widget of these names, so there is nothing to insert or
        // remove.
        QVERIFY(!core.addWizardPage(&component, QStringLiteral("NoSuchPage"), 0x1000));
        QVERIFY(!core.addWizardPageItem(&component, QStringLiteral("NoSuchItem"), 0x1000));
        QVERIFY(!core.removeWizardPage(&component, QStringLiteral("NoSuchPage")));
        QVERIFY(!core.removeWizardPageItem(&component, QStringLiteral("NoSuchItem")));
        // A null component is answered with false as well.
        QVERIFY(!core.addWizardPage(nullptr, QStringLiteral("NoSuchPage"), 0x1000));
        QVERIFY(insertion.isEmpty() && item.isEmpty());
    }

    void validatorRequestIsPassedOn()
    {
        PackageManagerCore core;
        Component component(&core);
        QSignalSpy spy(&core, &PackageManagerCore::setValidatorForCustomPageRequested);
        core.setValidatorForCustomPage(&component, QStringLiteral("Page"), QStringLiteral("check"));
        QCOMPARE(spy.count(), 1);
        // Argument 0 is the component, so the page name and the callback name are at 1 and 2.
        QCOMPARE(spy.at(0).at(1).toString(), QStringLiteral("Page"));
        QCOMPARE(spy.at(0).at(2).toString(), QStringLiteral("check"));
    }

    void licences_firstOfANameWins()
    {
        PackageManagerCore core;
        // Builds one licence entry. A null priority leaves the key out of the map altogether,
        // which is how D below comes to have no priority.
        const auto licence = [](const QString &priority, const QString &content) {
            QVariantMap map;
            if (!priority.isNull())
                map.insert(QStringLiteral("priority"), priority);
            map.insert(QStringLiteral("content"), content);
            return map;
        };
        core.addLicenseItem(
            { { QStringLiteral("B"), licence(QStringLiteral("1"), QStringLiteral("b")) },
                { QStringLiteral("C"), licence(QStringLiteral("2"), QStringLiteral("c")) } });
        // B comes a second time, with priority "9" and another text. The first entry stays whole:
        // B is expected under "1" with "b", and there is no group "9" at all.
        core.addLicenseItem(
            { { QStringLiteral("A"), licence(QStringLiteral("1"), QStringLiteral("a")) },
                { QStringLiteral("B"), licence(QStringLiteral("9"), QStringLiteral("other")) },
                { QStringLiteral("D"), licence(QString(), QStringLiteral("d")) } });

        QHash<QString, QMap<QString, QString>> expected;
        expected[QStringLiteral("1")].insert(QStringLiteral("A"), QStringLiteral("a"));
        expected[QStringLiteral("1")].insert(QStringLiteral("B"), QStringLiteral("b"));
        expected[QStringLiteral("2")].insert(QStringLiteral("C"), QStringLiteral("c"));
        // A licence without a priority is grouped under the empty key.
        expected[QString()].insert(QStringLiteral("D"), QStringLiteral("d"));
        const auto sorted = core.sortedLicenses();
        QCOMPARE(sorted, expected);
        // The inner map orders its keys, so A precedes B although B was added by the earlier call.
        QCOMPARE(sorted.value(QStringLiteral("1")).keys(),
            QStringList({ QStringLiteral("A"), QStringLiteral("B") }));

        core.clearLicenses();
        QVERIFY(core.sortedLicenses().isEmpty());
    }
};

QTEST_MAIN(tst_PageServices)

#include "tst_pageservices.moc"
