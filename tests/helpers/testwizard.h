#pragma once

// A wizard with the standard page ids and object names, made of plain base pages, for tests of
// the wizard window, its pages and the wizard application. The installer flavour has every
// page; over a maintenance core the target-directory page is left out, as the maintenance
// wizard does. The perform page is interruptible, as the real one is.

#include "installer/core/packagemanagercore.h"
#include "installer/wizard/packagemanagergui.h"
#include "installer/wizard/packagemanagerpage.h"

#include <QList>
#include <QPair>
#include <QString>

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

    explicit TestWizard(Nuvex::PackageManagerCore *core)
        : Nuvex::PackageManagerGui(core)
    {
        const QList<QPair<int, QString>> pages = standardPages();
        for (const auto &entry : pages) {
            if (entry.first == Nuvex::PackageManagerCore::TargetDirectory && !core->isInstaller())
                continue;
            setPage(entry.first,
                new TestWizardPage(core, entry.second,
                    entry.first == Nuvex::PackageManagerCore::PerformInstallation));
        }
    }
    ~TestWizard() override = default;

    TestWizardPage *testPage(int id) const { return dynamic_cast<TestWizardPage *>(page(id)); }
};
