#pragma once

// A wizard with the standard page ids and object names, made of plain base pages, for tests of
// the wizard window, its pages and the wizard application. The installer flavour has every
// page; over a maintenance core the target-directory page is left out, as the maintenance
// wizard does. The perform page is interruptible, as the real one is. Inside a test function
// the wizard keeps a screenshot of every page it shows.

#include "artefacts.h"

#include "installer/core/packagemanagercore.h"
#include "installer/wizard/packagemanagergui.h"
#include "installer/wizard/packagemanagerpage.h"

#include <QCoreApplication>
#include <QList>
#include <QPair>
#include <QRegularExpression>
#include <QString>
#include <QTest>

class TestWizardPage : public Nuvex::PackageManagerPage
{
public:
    TestWizardPage(
        Nuvex::PackageManagerCore *core, const QString &objectName, bool interruptible = false)
        : Nuvex::PackageManagerPage(core)
        , m_interruptible(interruptible)
    {
        setObjectName(objectName);
    }

    bool isInterruptible() const override { return m_interruptible; }
    void setInterruptible(bool interruptible) { m_interruptible = interruptible; }

    void entering() override { ++enteringCount; }
    void leaving() override { ++leavingCount; }

    int enteringCount = 0;
    int leavingCount = 0;

private:
    bool m_interruptible;
};

class TestWizard : public Nuvex::PackageManagerGui
{
public:
    enum Pages { StandardPages, NoPages };

    static QList<QPair<int, QString>> standardPages()
    {
        using Core = Nuvex::PackageManagerCore;
        return { { Core::Introduction, QStringLiteral("IntroductionPage") },
            { Core::TargetDirectory, QStringLiteral("TargetDirectoryPage") },
            { Core::ComponentSelection, QStringLiteral("ComponentSelectionPage") },
            { Core::LicenseCheck, QStringLiteral("LicenseAgreementPage") },
            { Core::ReadyForInstallation, QStringLiteral("ReadyForInstallationPage") },
            { Core::PerformInstallation, QStringLiteral("PerformInstallationPage") },
            { Core::InstallationFinished, QStringLiteral("FinishedPage") } };
    }

    explicit TestWizard(Nuvex::PackageManagerCore *core, Pages pages = StandardPages)
        : Nuvex::PackageManagerGui(core)
    {
        // Added last to first, so that nothing can depend on the order of insertion.
        const QList<QPair<int, QString>> entries = standardPages();
        for (int i = entries.size() - 1; pages == StandardPages && i >= 0; --i) {
            const auto &entry = entries.at(i);
            if (entry.first == Nuvex::PackageManagerCore::TargetDirectory && !core->isInstaller())
                continue;
            setPage(entry.first,
                new TestWizardPage(core, entry.second,
                    entry.first == Nuvex::PackageManagerCore::PerformInstallation));
        }
        connect(this, &QWizard::currentIdChanged, this, &TestWizard::keepScreenshot);
    }
    ~TestWizard() override = default;

    TestWizardPage *testPage(int id) const { return dynamic_cast<TestWizardPage *>(page(id)); }

private:
    // Named after the test executable, function and data row, the page id and a count.
    void keepScreenshot(int id)
    {
        if (id < 0 || !QTest::currentTestFunction())
            return;
        QString fileName = QCoreApplication::applicationName() + QLatin1Char('-')
            + QLatin1String(QTest::currentTestFunction()) + QLatin1Char('-')
            + QLatin1String(QTest::currentDataTag()) + QLatin1Char('-') + QString::number(id, 16)
            + QLatin1Char('-') + QString::number(++m_shots);
        fileName.replace(
            QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]+")), QStringLiteral("-"));
        grab().save(TestArtefacts::path(fileName + QLatin1String(".png")));
    }

    int m_shots = 0;
};
