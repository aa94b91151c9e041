// The answers given without asking: message boxes accepted, rejected or answered by identifier,
// licences and the confirmation accepted, and the answers of file dialogs.
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "installer/interaction/messageboxhandler.h"

namespace Nuvex {

// The action goes to the handler that MessageBoxHandler::instance() shares, not into this core, so
// it is not limited to boxes this object raises.
void PackageManagerCore::autoAcceptMessageBoxes()
{
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Accept);
}

void PackageManagerCore::autoRejectMessageBoxes()
{
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Reject);
}

void PackageManagerCore::setMessageBoxAutomaticAnswer(const QString &identifier, int button)
{
    // The cast passes the number on unchanged, so callers must give a QMessageBox::StandardButton
    // value: 1024 arrives as QMessageBox::Ok.
    MessageBoxHandler::instance()->setAutomaticAnswer(
        identifier, QMessageBox::StandardButton(button));
}

void PackageManagerCore::acceptMessageBoxDefaultButton()
{
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AcceptDefault);
}

void PackageManagerCore::setAutoAcceptLicenses()
{
    // The setter takes no argument and can only switch the flag on; calling it again changes
    // nothing.
    d->autoAcceptLicenses = true;
}

void PackageManagerCore::setAutoConfirmCommand()
{
    // With this set, removeInstallationSilently() goes straight to run(), because its || then
    // skips askUserConfirmCommand().
    d->autoConfirmCommand = true;
}

bool PackageManagerCore::autoAcceptLicenses() const
{
    return d->autoAcceptLicenses;
}

bool PackageManagerCore::autoConfirmCommand() const
{
    return d->autoConfirmCommand;
}

void PackageManagerCore::setFileDialogAutomaticAnswer(
    const QString &identifier, const QString &value)
{
    // A second answer for the same identifier replaces the first.
    m_fileDialogAnswers.insert(identifier, value);
}

void PackageManagerCore::removeFileDialogAutomaticAnswer(const QString &identifier)
{
    // An identifier without an answer is ignored.
    m_fileDialogAnswers.remove(identifier);
}

bool PackageManagerCore::containsFileDialogAutomaticAnswer(const QString &identifier) const
{
    // Also true for an answer stored as an empty string, which a lookup of the value alone could
    // not tell from none.
    return m_fileDialogAnswers.contains(identifier);
}

QHash<QString, QString> PackageManagerCore::fileDialogAutomaticAnswers() const
{
    // Returned by value: changing the result leaves the stored answers as they are.
    return m_fileDialogAnswers;
}

} // namespace Nuvex
