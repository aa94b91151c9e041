#include "installer/wizard/finishedpage.h"

#include "installer/core/packagemanagercore.h"
#include "installer/system/detachedstart.h"
#include "installer/system/globals.h"
#include "installer/wizard/packagemanagergui.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QPushButton>
#include <QVBoxLayout>

namespace Nuvex {

FinishedPage::FinishedPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    setObjectName(QStringLiteral("FinishedPage"));
    setColoredTitle(tr("Completing the %1 Wizard").arg(productName()));
    setPageListTitle(tr("Finished"));

    m_msgLabel = new QLabel(this);
    m_msgLabel->setWordWrap(true);
    m_msgLabel->setObjectName(QStringLiteral("MessageLabel"));

    m_runItCheckBox = new QCheckBox(this);
    m_runItCheckBox->setObjectName(QStringLiteral("RunItCheckBox"));
    m_runItCheckBox->setChecked(true);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_msgLabel);
    layout->addWidget(m_runItCheckBox);

    setCommitPage(true);
}

FinishedPage::~FinishedPage() = default;

void FinishedPage::entering()
{
    PackageManagerCore *core = packageManagerCore();
    PackageManagerGui *wizard = gui();
    const QString finishText
        = wizard ? wizard->defaultButtonText(QWizard::FinishButton) : QString();
    m_msgLabel->setText(tr("Click %1 to exit the %2 Wizard.")
                            .arg(QString(finishText).remove(QLatin1Char('&')), productName()));

    if (m_commitButton) {
        disconnect(m_commitButton.data(), &QAbstractButton::clicked, this,
            &FinishedPage::handleFinishClicked);
        m_commitButton = nullptr;
    }

    if (wizard && core->isMaintainer()) {
        wizard->setOption(QWizard::NoCancelButton, false);
        if (QAbstractButton *cancel = wizard->button(QWizard::CancelButton)) {
            m_commitButton = cancel;
            cancel->setEnabled(true);
            cancel->setVisible(true);
            // Cancel ends the wizard as Finish does until "Restart" is clicked; unique
            // connections, so that a page entered again does not report a click twice.
            connect(cancel, &QAbstractButton::clicked, wizard,
                &PackageManagerGui::finishButtonClicked, Qt::UniqueConnection);
            connect(cancel, &QAbstractButton::clicked, core,
                &PackageManagerCore::finishButtonClicked, Qt::UniqueConnection);
            disconnect(wizard, &QDialog::rejected, core, &PackageManagerCore::setCanceled);
            if (QAbstractButton *commit = wizard->button(QWizard::CommitButton)) {
                connect(commit, &QAbstractButton::clicked, this,
                    &FinishedPage::cleanupChangedConnects, Qt::UniqueConnection);
            }
        }
        setButtonText(QWizard::CommitButton, tr("Restart"));
        setButtonText(QWizard::CancelButton, wizard->defaultButtonText(QWizard::FinishButton));
    } else if (wizard) {
        if (core->isInstaller()) {
            m_commitButton = wizard->button(QWizard::FinishButton);
            if (auto *finish = qobject_cast<QPushButton *>(m_commitButton.data()))
                finish->setDefault(true);
        }
        wizard->setOption(QWizard::NoCancelButton, true);
        if (QAbstractButton *cancel = wizard->button(QWizard::CancelButton))
            cancel->setVisible(false);
    }

    if (wizard)
        wizard->updateButtonLayout();

    if (m_commitButton) {
        disconnect(m_commitButton.data(), &QAbstractButton::clicked, this,
            &FinishedPage::handleFinishClicked);
        connect(m_commitButton.data(), &QAbstractButton::clicked, this,
            &FinishedPage::handleFinishClicked);
    }

    if (core->status() != PackageManagerCore::Success) {
        setColoredTitle(tr("The %1 Wizard failed.").arg(productName()));
        m_showsFailure = true;
        m_runItCheckBox->hide();
        m_runItCheckBox->setChecked(false);
        return;
    }
    if (m_showsFailure) {
        setColoredTitle(tr("Completing the %1 Wizard").arg(productName()));
        m_showsFailure = false;
    }

    const QString finishedText = core->value(QStringLiteral("FinishedText"));
    if (!finishedText.isEmpty())
        m_msgLabel->setText(finishedText);

    if (!core->isUninstaller() && !core->value(QStringLiteral("RunProgram")).isEmpty()) {
        m_runItCheckBox->show();
        // A description without a placeholder is shown as written.
        m_runItCheckBox->setText(
            core->value(QStringLiteral("RunProgramDescription"), tr("Run %1 now."))
                .replace(QLatin1String("%1"), productName()));
        return;
    }
    m_runItCheckBox->hide();
    m_runItCheckBox->setChecked(false);
}

void FinishedPage::leaving()
{
    PackageManagerGui *wizard = gui();
    if (!wizard)
        return;
    // "Restart" is only one way out: a script may move on or take the page away, and the wizard
    // may start over. Whichever it is, Cancel must cancel again on the pages that follow. Not at
    // once, though: Cancel in its Finish role rejects the wizard, and the toolkit resets it (so
    // this page is left) while that click is still on its way to the finish connections and
    // before the wizard reports the rejection. Both must still find this page's wiring, so it is
    // undone when the event loop is back, unless the page is current again by then.
    QMetaObject::invokeMethod(
        this,
        [this] {
            const PackageManagerGui *owner = gui();
            if (owner && owner->currentPage() != this)
                cleanupChangedConnects();
        },
        Qt::QueuedConnection);
    wizard->setOption(QWizard::NoCancelButton, true);
    if (QAbstractButton *cancel = wizard->button(QWizard::CancelButton))
        cancel->setVisible(false);
    wizard->updateButtonLayout();
    setButtonText(QWizard::CommitButton, wizard->defaultButtonText(QWizard::CommitButton));
    setButtonText(QWizard::CancelButton, wizard->defaultButtonText(QWizard::CancelButton));
}

void FinishedPage::handleFinishClicked()
{
    PackageManagerCore *core = packageManagerCore();
    const QString program = core->replaceVariables(core->value(QStringLiteral("RunProgram")));
    const QStringList arguments
        = core->replaceVariables(core->values(QStringLiteral("RunProgramArguments")));
    if (!m_runItCheckBox->isChecked() || program.isEmpty())
        return;

    qCDebug(lcInstallerInstallLog) << "starting" << program << arguments;
    // The wizard closes either way; a program that does not start is only worth a log line.
    if (!Nuvex::startDetached(program, arguments, QString()))
        qCWarning(lcInstallerInstallLog) << "Cannot start" << program;
}

void FinishedPage::cleanupChangedConnects()
{
    PackageManagerGui *wizard = gui();
    if (!wizard)
        return;
    PackageManagerCore *core = packageManagerCore();
    if (QAbstractButton *cancel = wizard->button(QWizard::CancelButton)) {
        disconnect(
            cancel, &QAbstractButton::clicked, wizard, &PackageManagerGui::finishButtonClicked);
        disconnect(
            cancel, &QAbstractButton::clicked, core, &PackageManagerCore::finishButtonClicked);
        connect(wizard, &QDialog::rejected, core, &PackageManagerCore::setCanceled,
            Qt::UniqueConnection);
        if (QAbstractButton *commit = wizard->button(QWizard::CommitButton)) {
            disconnect(
                commit, &QAbstractButton::clicked, this, &FinishedPage::cleanupChangedConnects);
        }
        // A Cancel click on the pages that follow must not start the program either.
        if (m_commitButton == cancel) {
            disconnect(cancel, &QAbstractButton::clicked, this, &FinishedPage::handleFinishClicked);
            m_commitButton = nullptr;
        }
    }
}

} // namespace Nuvex
