/*
 * Lets the user pick the installation folder and checks it before it is stored. initializePage()
 * fills the field; a text change, typed or from the chooser, restarts the timer, whose end emits
 * completeChanged(), upon which the wizard asks isComplete() and so refreshes the warning.
 * validatePage() repeats the check at once, and leaving() stores the result.
 */
#include "targetdirectorypage.h"

#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"
#include "desktopseams.h"

#include <QDir>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariant>

namespace Nuvex {

namespace {
const QString scTargetDir = QStringLiteral("TargetDir");
}

TargetDirectoryPage::TargetDirectoryPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(QStringLiteral("TargetDirectoryPage"));
    setColoredTitle(tr("Installation Folder"));

    auto *layout = new QVBoxLayout(this);

    // The product name comes from the configuration; it is shown as written, never as markup.
    auto *msgLabel = new QLabel(this);
    msgLabel->setTextFormat(Qt::PlainText);
    msgLabel->setWordWrap(true);
    msgLabel->setObjectName(QStringLiteral("MessageLabel"));
    msgLabel->setText(
        tr("Please specify the directory where %1 will be installed.").arg(productName()));
    layout->addWidget(msgLabel);

    auto *hlayout = new QHBoxLayout;

    m_lineEdit = new QLineEdit(this);
    m_lineEdit->setObjectName(QStringLiteral("TargetDirectoryLineEdit"));
    hlayout->addWidget(m_lineEdit);

    auto *browseButton = new QPushButton(this);
    browseButton->setObjectName(QStringLiteral("BrowseDirectoryButton"));
    browseButton->setShortcut(
        QKeySequence(tr("Alt+R", "Browse file system to choose a file"), QKeySequence::NativeText));
    browseButton->setText(tr("B&rowse..."));
    browseButton->setToolTip(tr("Browse file system to choose the installation directory."));
    hlayout->addWidget(browseButton);

    layout->addLayout(hlayout);

    m_warningLabel = new QLabel(this);
    m_warningLabel->setObjectName(QStringLiteral("WarningLabel"));
    m_warningLabel->setWordWrap(true);
    QPalette palette = m_warningLabel->palette();
    palette.setColor(QPalette::WindowText, Qt::red);
    m_warningLabel->setPalette(palette);
    layout->addWidget(m_warningLabel);

    setLayout(layout);

    // Each edit restarts the wait, so a burst of typing is checked once, after the last key.
    m_timer.setSingleShot(true);
    m_timer.setInterval(200);
    connect(&m_timer, &QTimer::timeout, this, &TargetDirectoryPage::completeChanged);
    // The overload without arguments restarts the interval set above; the new text is not passed
    // on.
    connect(m_lineEdit, &QLineEdit::textChanged, &m_timer, QOverload<>::of(&QTimer::start));
    connect(browseButton, &QAbstractButton::clicked, this, &TargetDirectoryPage::dirRequested);
}

TargetDirectoryPage::~TargetDirectoryPage() = default;

QString TargetDirectoryPage::targetDir() const
{
    // The check, the questions and the stored value all take the path from here, so blanks around
    // it count nowhere: "  /opt/app " is "/opt/app".
    return m_lineEdit->text().trimmed();
}

void TargetDirectoryPage::initializePage()
{
    QString targetDir = packageManagerCore()->value(scTargetDir);
    // A default is made only when no folder is stored. For home "/home/user" and product "My App"
    // it is "/home/user/My App", or "/home/user/MyApp" where spaces are not allowed; a home
    // "/home/a b" then gives way to the root, hence "/MyApp".
    if (targetDir.isEmpty()) {
        targetDir = QDir::homePath() + QDir::separator();
        if (packageManagerCore()->settings().allowSpaceInPath()) {
            targetDir += productName();
        } else {
            if (targetDir.contains(QLatin1Char(' ')))
                targetDir = QDir::rootPath();
            targetDir += productName().remove(QLatin1Char(' '));
        }
    }
    m_lineEdit->setText(QDir::toNativeSeparators(QDir(targetDir).absolutePath()));

    PackageManagerPage::initializePage();
}

bool TargetDirectoryPage::isComplete() const
{
    // Const, yet it rewrites the label: the warning text is itself the verdict, and an empty one
    // means the folder is acceptable.
    m_warningLabel->setText(packageManagerCore()->targetDirWarning(targetDir()));
    return m_warningLabel->text().isEmpty();
}

bool TargetDirectoryPage::validatePage()
{
    // An edit in the last 200 ms may still be waiting for its check; that check is made here
    // directly, so the pending one is dropped.
    m_timer.stop();
    if (!isComplete())
        return false;

    // A hidden wizard has nobody to answer the questions about an existing directory.
    if (!isVisible())
        return true;

    // The directory is only at risk when the uninstaller will delete it as a whole.
    if (!QVariant(packageManagerCore()->value(QStringLiteral("RemoveTargetDir"))).toBool())
        return true;

    // Reached only with an acceptable path, a visible page and "RemoveTargetDir" true; the answer
    // then decides whether the page may be left.
    return packageManagerCore()->checkTargetDir(targetDir());
}

void TargetDirectoryPage::entering()
{
    // Makes Enter go on to the next page; without a wizard the cast gets null and nothing happens.
    if (auto *button
        = qobject_cast<QPushButton *>(wizard() ? wizard()->button(QWizard::NextButton) : nullptr)) {
        button->setDefault(true);
    }
}

void TargetDirectoryPage::leaving()
{
    // Once stored, the choice is what initializePage() finds in place of the default.
    packageManagerCore()->setValue(scTargetDir, targetDir());
}

void TargetDirectoryPage::dirRequested()
{
    // The chooser shows folders only.
    const QString newDirName
        = DesktopSeams::chooseDirectory(this, tr("Select Installation Folder"), targetDir());
    // An empty answer or the folder already shown leaves the field alone and starts no new check.
    if (newDirName.isEmpty() || newDirName == targetDir())
        return;
    m_lineEdit->setText(QDir::toNativeSeparators(newDirName));
}

} // namespace Nuvex
