/*
 * Presents the run about to start and decides whether it may be committed. The constructor lays
 * out a message label above a hidden details browser; entering() then picks title, button verb and
 * message by run mode and, unless uninstalling, resolves the components and checks the disk space.
 * Either check failing leaves the page incomplete. leaving() puts the button text back, so the two
 * calls belong together.
 */
#include "installer/wizard/readyforinstallationpage.h"

#include "installer/core/packagemanagercore.h"
#include "installer/system/loggingutils.h"
#include "installer/system/utils.h"
#include "installer/wizard/packagemanagergui.h"
#include "installer/wizard/repositorytextdocument.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace Nuvex {

// The label and the layouts are made without a parent; setLayout() at the end hands them to the
// page, which then owns them.
ReadyForInstallationPage::ReadyForInstallationPage(PackageManagerCore *core)
    : PackageManagerPage(core)
    , m_msgLabel(new QLabel)
{
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(QStringLiteral("ReadyForInstallationPage"));
    updatePageListTitle();

    auto *baseLayout = new QVBoxLayout();
    baseLayout->setObjectName(QStringLiteral("BaseLayout"));

    auto *topLayout = new QVBoxLayout();
    topLayout->setObjectName(QStringLiteral("TopLayout"));

    m_msgLabel->setWordWrap(true);
    // Rich text always: the product name and the space verdict go into it escaped, so that the
    // label cannot take them for markup, nor markup for text.
    m_msgLabel->setTextFormat(Qt::RichText);
    m_msgLabel->setObjectName(QStringLiteral("MessageLabel"));
    m_msgLabel->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    topLayout->addWidget(m_msgLabel);
    baseLayout->addLayout(topLayout);

    m_taskDetailsBrowser = new QTextBrowser(this);
    // The summary names components and errors from repositories.
    RepositoryTextDocument::install(m_taskDetailsBrowser);
    m_taskDetailsBrowser->setReadOnly(true);
    m_taskDetailsBrowser->setObjectName(QStringLiteral("TaskDetailsBrowser"));
    m_taskDetailsBrowser->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_taskDetailsBrowser->setVisible(false);

    auto *bottomLayout = new QVBoxLayout();
    bottomLayout->setObjectName(QStringLiteral("BottomLayout"));
    bottomLayout->addStretch();
    bottomLayout->addWidget(m_taskDetailsBrowser);
    // Index 0 is the stretch with factor 0 and index 1 the browser, so the browser takes the spare
    // height while shown; hidden, it leaves that height to the stretch.
    bottomLayout->setStretch(1, 10);
    baseLayout->addLayout(bottomLayout);

    setCommitPage(true);
    setLayout(baseLayout);

    connect(core, &PackageManagerCore::installerBinaryMarkerChanged, this,
        &ReadyForInstallationPage::updatePageListTitle);
}

ReadyForInstallationPage::~ReadyForInstallationPage() = default;

void ReadyForInstallationPage::entering()
{
    setComplete(false);
    PackageManagerCore *core = packageManagerCore();

    // Removal skips the component resolution and the space check, so this branch completes the
    // page itself and returns.
    if (core->isUninstaller()) {
        m_taskDetailsBrowser->setVisible(false);
        setButtonText(QWizard::CommitButton, tr("U&ninstall"));
        setColoredTitle(tr("Ready to Uninstall"));
        // The product name comes from the configuration and the folder from the user: neither
        // may add markup to the warning.
        const QString targetDir = QDir::toNativeSeparators(
            QFileInfo(core->value(QStringLiteral("TargetDir"))).absoluteFilePath());
        // The two-argument arg() fills both places in one pass: a product name that itself
        // contains "%2" stays as written instead of receiving the folder.
        m_msgLabel->setText(tr("Setup is now ready to begin removing %1 from your computer.<br>"
                               "<font color=\"red\">The program directory %2 will be deleted "
                               "completely</font>, including all content in that directory!")
                                .arg(textToHtml(productName()), textToHtml(targetDir)));
        setComplete(true);
        return;
    }

    if (core->isMaintainer()) {
        setButtonText(QWizard::CommitButton, tr("U&pdate"));
        setColoredTitle(tr("Ready to Update Packages"));
        m_msgLabel->setText(tr("Setup is now ready to begin updating your installation."));
    } else {
        setButtonText(QWizard::CommitButton, tr("&Install"));
        setColoredTitle(tr("Ready to Install"));
        m_msgLabel->setText(tr("Setup is now ready to begin installing %1 on your computer.")
                                .arg(textToHtml(productName())));
    }

    QString htmlOutput;
    const bool componentsOk = core->calculateComponents(&htmlOutput);
    m_taskDetailsBrowser->setHtml(htmlOutput);
    // The browser gets the text in either case but is shown only when the resolution failed or
    // logging is verbose.
    m_taskDetailsBrowser->setVisible(!componentsOk || LoggingHandler::instance().isVerbose());
    setComplete(componentsOk);

    QString spaceMessage;
    if (core->checkAvailableSpace(spaceMessage)) {
        // The label holds the text set earlier in this same call, so coming back to the page does
        // not pile up space messages. Completeness stays as the component result set it.
        m_msgLabel->setText(
            QStringLiteral("%1 %2").arg(m_msgLabel->text(), textToHtml(spaceMessage)));
    } else {
        // A failed space check replaces the message and overrides componentsOk: resolved
        // components alone do not complete the page.
        m_msgLabel->setText(textToHtml(spaceMessage));
        setComplete(false);
    }
}

void ReadyForInstallationPage::leaving()
{
    if (PackageManagerGui *wizard = gui())
        setButtonText(QWizard::CommitButton, wizard->defaultButtonText(QWizard::CommitButton));
}

void ReadyForInstallationPage::updatePageListTitle()
{
    PackageManagerCore *core = packageManagerCore();
    // The first matching mode wins; if none matches, the earlier title stays.
    if (core->isInstaller())
        setPageListTitle(tr("Ready to Install"));
    else if (core->isMaintainer())
        setPageListTitle(tr("Ready to Update"));
    else if (core->isUninstaller())
        setPageListTitle(tr("Ready to Uninstall"));
}

} // namespace Nuvex
