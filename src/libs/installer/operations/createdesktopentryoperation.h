#pragma once

#include "menuentrybackups.h"

#include "lumotools/operations/updateoperation.h"

namespace Nuvex {

// "CreateDesktopEntry": writes an XDG desktop entry ("[Desktop Entry]" and the given lines) into
// the user's or the system's "applications" folder. An entry it replaces is moved to the user's
// backups of menu entries (see MenuEntryBackups) and put back on undo, whatever program it
// starts. Undo removes the entry only while it holds what this step wrote; when another
// installation has written its own under the same name since, that one stays, and the backup is
// handed on to it, to come back when it goes. A backup that cannot go back (the user has changed
// the entry since) is kept with the backups, for the user to take.
class CreateDesktopEntryOperation : public LumoUpdater::UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Nuvex::CreateDesktopEntryOperation)

public:
    explicit CreateDesktopEntryOperation(PackageManagerCore *core);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

    QString absoluteFileName();

private:
    // An entry that cannot be looked at (no right to search its folder, a loop of links, an I/O
    // error) is never taken for a missing one: the steps below throw Error then, which perform
    // and undo turn into the step's error.
    bool writeEntry();
    void prepareLayer(const QString &fileName);
    // The layer this step's entry takes among the layers of the entry, given the name derived
    // from the step.
    QString layerOfOwn(
        const QString &fileName, const QList<MenuEntryBackups::Layer> &layers, QString id) const;
    // Whether the entry holds what this step wrote: the whole of it, or with whole false also
    // the beginning a write cut short left.
    bool isWritten(const QString &fileName, bool *present, bool whole = false) const;
    // False (and logged) when the backup could not go back.
    static bool putBack(const QString &backup, const QString &fileName);
    void undoLayer(const QString &fileName);
    void undoWithBackupBeside(const QString &fileName);
    void removeCreatedFolders();
    // The bytes perform writes for the arguments.
    QByteArray entryContent() const;
};

} // namespace Nuvex
