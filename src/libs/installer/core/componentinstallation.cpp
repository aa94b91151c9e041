// The step every installing run repeats once per component: its operations backed up and
// performed one by one, the question when one fails, the paths the uninstallation removes and
// the component's record in components.xml. With it the core's bookkeeping of single
// operations: created and still owned, recorded for this run, wired to progress and cancel.

#include "packagemanagercore_p.h"
#include "adminrightsguard.h"
#include "corehelpers_p.h"
#include "installer/transaction/keptfiles.h"
#include "payloaddownloads.h"

#include "installer/components/component.h"
#include "installer/interaction/messageboxhandler.h"
#include "installer/interaction/progresscoordinator.h"
#include "installer/system/loggingutils.h"
#include "installer/system/errors.h"
#include "installer/system/globals.h"
#include "installer/system/stopsignals.h"
#include "lumotools/operations/updateoperationfactory.h"
#include "lumotools/repository/localpackagehub.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDirIterator>
#include <QMetaObject>
#include <QSet>

namespace Nuvex {

namespace {

bool declares(const QObject *object, const char *signature, bool signal)
{
    const QByteArray normalized = QMetaObject::normalizedSignature(signature);
    const QMetaObject *meta = object->metaObject();
    return (signal ? meta->indexOfSignal(normalized.constData())
                   : meta->indexOfSlot(normalized.constData()))
        >= 0;
}

bool isProgressCapable(LumoUpdater::UpdateOperation *operation)
{
    const QObject *object = operationObject(operation);
    return object && declares(object, "progressChanged(double)", true);
}

} // namespace

LumoUpdater::UpdateOperation *PackageManagerCorePrivate::createOwnedOperation(const QString &type)
{
    LumoUpdater::UpdateOperation *operation
        = LumoUpdater::UpdateOperationFactory::instance().create(type, core);
    ownedOperations.append(operation);
    return operation;
}

LumoUpdater::UpdateOperation *PackageManagerCorePrivate::takeOwnedOperation(
    LumoUpdater::UpdateOperation *operation)
{
    if (!operation || !ownedOperations.contains(operation))
        return nullptr;
    ownedOperations.removeAll(operation);
    return operation;
}

void PackageManagerCorePrivate::addPerformed(LumoUpdater::UpdateOperation *operation)
{
    sessionOperations.append(operation);
    // Recorded after the change: a run killed before this reaches the disk undoes the
    // operation from its earlier record, to the same effect.
    transaction.journalQuietly(operation, RunJournal::Phase::Done);
}

int PackageManagerCorePrivate::countProgressOperations(
    const QList<LumoUpdater::UpdateOperation *> &operations)
{
    int count = 0;
    for (LumoUpdater::UpdateOperation *operation : operations) {
        if (isProgressCapable(operation))
            ++count;
    }
    return count;
}

int PackageManagerCorePrivate::countProgressOperations(const QList<Component *> &components)
{
    int count = 0;
    for (Component *component : components)
        count += countProgressOperations(component->operations());
    return count;
}

void PackageManagerCorePrivate::connectOperationToInstaller(
    LumoUpdater::UpdateOperation *operation, double partSize)
{
    Q_ASSERT(partSize != 0);
    QObject *object = operationObject(operation);
    if (!object)
        return;
    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    if (declares(object, "outputTextChanged(QString)", true)) {
        connect(object, SIGNAL(outputTextChanged(QString)), coordinator,
            SLOT(emitDetailTextChanged(QString)));
    }
    if (declares(object, "cancelOperation()", false))
        connect(core, SIGNAL(installationInterrupted()), object, SLOT(cancelOperation()));
    if (declares(object, "progressChanged(double)", true))
        coordinator->registerPartProgress(object, SIGNAL(progressChanged(double)), partSize);
}

void PackageManagerCorePrivate::connectOperationCallMethodRequest(
    LumoUpdater::UpdateOperation *operation)
{
    QObject *object = operationObject(operation);
    if (!object || !declares(object, "requestBlockingExecution(QString)", true))
        return;
    connect(object, SIGNAL(requestBlockingExecution(QString)), this,
        SLOT(handleMethodInvocationRequest(QString)), Qt::BlockingQueuedConnection);
}

void PackageManagerCorePrivate::installComponent(
    Component *component, double progressOperationSize, bool adminRightsGained)
{
    const QList<LumoUpdater::UpdateOperation *> operations = component->operations();
    if (!component->operationsCreatedSuccessfully())
        core->setCanceled();

    installingComponent = component;
    const int recordedBefore = sessionOperations.size();
    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    const bool announced = operations.count() > 1
        || (operations.count() == 1
            && operations.first()->name() != QLatin1String("MinimumProgress"));
    if (announced) {
        coordinator->emitLabelAndDetailTextChanged(
            translated("\nInstalling component %1").arg(loggedIndexText(component->displayName())));
    }

    for (LumoUpdater::UpdateOperation *operation : operations) {
        if (statusCanceledOrFailed())
            throw Error(translated("Installation canceled by user"));
        // A payload of a later component that failed stops the run as soon as it is known.
        if (payloadDownloads)
            payloadDownloads->throwIfFailed();

        AdminRightsGuard rights(core);
        if (!adminRightsGained && operation->value(QStringLiteral("admin")).toBool()) {
            const bool becameAdmin = rights.gain();
            qCDebug(lcInstallerInstallLog) << operation->name() << "as admin:" << becameAdmin;
        }

        // The journal announces each step before it runs, so a run killed in the middle of one
        // is undone from what the step was about to do. An extraction names the paths it
        // creates; a file of the user's in its way is kept first. An extraction that started
        // ahead of its turn was announced so when it started.
        QStringList createdPaths;
        QStringList recordsBefore;
        bool ok = false;
        if (reachStep(operation)) {
            ok = finishExtraction(operation, &createdPaths, &recordsBefore);
        } else {
            connectOperationToInstaller(operation, progressOperationSize);
            connectOperationCallMethodRequest(operation);
            if (operation->name() == QLatin1String("Extract")) {
                createdPaths = clearWayForExtraction(component, operation);
                if (transaction.keepsJournal())
                    recordsBefore = KeptFiles::listing(transaction.extractionRecordsFolder(),
                        RunTransaction::extractionRecordsPart(operation));
            }
            // A progress reservation only reports its share: a worker thread would cost more
            // than its steps, which every component has.
            const bool instant = operation->name() == QLatin1String("MinimumProgress");
            transaction.journalOperation(operation, RunJournal::Phase::Backup);
            if (instant)
                performOperationHere(operation, LumoUpdater::UpdateOperation::Backup);
            else
                performOperationThreaded(operation, LumoUpdater::UpdateOperation::Backup);
            transaction.journalOperation(
                operation, RunJournal::Phase::Perform, createdPaths, recordsBefore);
            if (!rights.gained() && mayRunBeside(operation)) {
                startExtraction(component, operation, createdPaths, recordsBefore);
                ok = finishExtraction(operation, &createdPaths, &recordsBefore);
            } else if (instant) {
                ok = performOperationHere(operation, LumoUpdater::UpdateOperation::Perform);
            } else {
                ok = performOperationThreaded(operation);
            }
        }
        bool ignored = false;
        bool stopped = false;
        // A stop signal may be why the operation failed (a program it ran got the terminal's
        // Ctrl-C as well): the run is canceled then, and nobody is asked.
        if (!ok)
            StopSignals::dispatchPending();
        while (!ok && !ignored && !stopped && core->status() != PackageManagerCore::Canceled) {
            qCDebug(lcInstallerInstallLog).noquote()
                << QStringLiteral("Operation \"%1\" with arguments \"%2\" failed: %3")
                       .arg(operation->name(), operation->arguments().join(QLatin1String("; ")),
                           operation->errorString());
            const QMessageBox::StandardButton button
                = MessageBoxHandler::warning(MessageBoxHandler::currentBestSuitParent(),
                    QLatin1String("installationErrorWithCancel"), translated("Installer Error"),
                    translated("Error during installation process (%1):\n%2")
                        .arg(component->name(), operation->errorString()),
                    QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel,
                    QMessageBox::Cancel);
            if (button == QMessageBox::Retry) {
                transaction.journalOperation(
                    operation, RunJournal::Phase::Perform, createdPaths, recordsBefore);
                ok = performOperationThreaded(operation);
            } else if (button == QMessageBox::Ignore) {
                ignored = true;
            } else if (button == QMessageBox::Cancel
                && MessageBoxHandler::instance()->lastAnswerChosen()) {
                core->interrupt();
            } else if (button == QMessageBox::Cancel) {
                // Cancel that nobody chose (a default action, the end of input) only ends the
                // wait: the operation failed, and so does the run.
                stopped = true;
            }
        }

        // An operation that failed on its arguments changed nothing; one that failed while it
        // worked may have, and a rollback has to undo it.
        if (ok || operation->error() > LumoUpdater::UpdateOperation::ErrorInvalidArgument)
            addPerformed(operation);
        else
            transaction.journalQuietly(operation, RunJournal::Phase::Forgotten);

        rights.drop();

        if (!ok && !ignored)
            throw Error(operation->errorString());

        if ((component->value(QStringLiteral("Essential"), QStringLiteral("false"))
                    == QLatin1String("true")
                || component->value(QStringLiteral("ForcedUpdate"), QStringLiteral("false"))
                    == QLatin1String("true"))
            && !core->isCommandLineInstance()) {
            hardRestartNeeded = true;
        }
    }

    registerPathsForUninstallation(component->pathsForUninstallation(), component->name());

    const QStringList stopRequests = component->stopProcessForUpdateRequests();
    if (!stopRequests.isEmpty()) {
        LumoUpdater::UpdateOperation *operation
            = LumoUpdater::UpdateOperationFactory::instance().create(
                QStringLiteral("FakeStopProcessForUpdate"), core);
        // Without the operation registered there is nothing to check at the next update.
        if (operation) {
            operation->setArguments(QStringList(stopRequests.join(QLatin1Char(','))));
            operation->setValue(QStringLiteral("component"), component->name());
            addPerformed(operation);
        }
    }

    bool sizeOk = false;
    quint64 size = component->value(QStringLiteral("UncompressedSize")).toULongLong(&sizeOk, 10);
    if (!sizeOk)
        size = 0;
    localPackageHub->addPackage(component->name(), component->value(QStringLiteral("Version")),
        component->value(QStringLiteral("DisplayName")),
        component->value(QStringLiteral("TreeName")),
        component->value(QStringLiteral("Description")), component->dependencies(),
        component->autoDependencies(), component->forcedInstallation(), component->isVirtual(),
        size, component->value(QStringLiteral("inheritVersionFrom")), component->isCheckable(),
        component->isExpandedByDefault(), component->value(QStringLiteral("ContentSha1")));
    // A record that did not reach the disk would leave an installation that no maintenance run
    // knows about. A journaled run writes it only with the data file it must agree with.
    if (!transaction.defersRecord() && !localPackageHub->writeToDisk()) {
        throw Error(translated("Cannot write the installed components to %1.")
                        .arg(QDir::toNativeSeparators(localPackageHub->fileName())));
    }

    component->setInstalled();
    component->markAsPerformedInstallation();
    installingComponent = nullptr;
    // From here the core answers for the component's operations: those it did not record are
    // kept until the end, since the component's list still points at them.
    // Only this component's step added to the record.
    const QList<LumoUpdater::UpdateOperation *> added = sessionOperations.mid(recordedBefore);
    const QSet<LumoUpdater::UpdateOperation *> recorded(added.cbegin(), added.cend());
    for (LumoUpdater::UpdateOperation *operation : operations) {
        if (!recorded.contains(operation))
            releasedOperations.append(operation);
    }

    if (announced)
        coordinator->emitDetailTextChanged(translated("Done"));
}

void PackageManagerCorePrivate::registerPathsForUninstallation(
    const QList<QPair<QString, bool>> &pathsForUninstallation, const QString &componentName)
{
    // A relative path names a folder in whatever folder the program was started from, and the
    // uninstallation would wipe what lies there under that name: the run fails before any path
    // is recorded.
    for (const QPair<QString, bool> &registration : pathsForUninstallation) {
        const QString path = core->replaceVariables(registration.first);
        if (!path.isEmpty() && !QDir::isAbsolutePath(path))
            throw Error(translated("The path \"%1\" is not absolute.").arg(path));
    }
    for (const QPair<QString, bool> &registration : pathsForUninstallation) {
        const QFileInfo info(core->replaceVariables(registration.first));
        const bool wipe = registration.second;
        LumoUpdater::UpdateOperation *operation = createPathOperation(info, componentName);
        if (!operation)
            continue;
        if (info.isDir()) {
            operation->setValue(QStringLiteral("forceremoval"),
                wipe ? QStringLiteral("true") : QStringLiteral("false"));
        }
        addPerformed(takeOwnedOperation(operation));

        if (!info.isDir() || wipe)
            continue;
        QDirIterator it(info.absoluteFilePath(),
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::AllDirs | QDir::Drives
                | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            LumoUpdater::UpdateOperation *entry = createPathOperation(it.fileInfo(), componentName);
            if (entry)
                addPerformed(takeOwnedOperation(entry));
        }
    }
}

LumoUpdater::UpdateOperation *PackageManagerCorePrivate::createPathOperation(
    const QFileInfo &fileInfo, const QString &componentName)
{
    const bool isDir = fileInfo.isDir();
    LumoUpdater::UpdateOperation *operation
        = createOwnedOperation(isDir ? QStringLiteral("Mkdir") : QStringLiteral("Copy"));
    if (!operation)
        return nullptr;
    if (isDir)
        operation->setValue(QStringLiteral("createddir"), fileInfo.absoluteFilePath());
    operation->setValue(QStringLiteral("component"), componentName);
    operation->setArguments(isDir ? QStringList(fileInfo.absoluteFilePath())
                                  : QStringList { QString(), fileInfo.absoluteFilePath() });
    return operation;
}

} // namespace Nuvex
