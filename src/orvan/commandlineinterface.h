#pragma once

#include "orvanapp.h"

#include <QCoreApplication>
#include <QHash>
#include <QStringList>

#include <memory>

namespace Nuvex {
class StopSignals;
} // namespace Nuvex

// The headless command interface: runs exactly one command of the command line without a window
// and returns its exit code.
class CommandLineInterface : public OrvanApp<QCoreApplication>
{
    Q_OBJECT

public:
    CommandLineInterface(int &argc, char **argv);
    ~CommandLineInterface() override;

    int checkUpdates();
    int listInstalledPackages();
    int searchAvailablePackages();
    int updatePackages();
    int installPackages();
    int uninstallPackages();
    int removeInstallation();
    int createOfflineInstaller();

private:
    // The start of every command: from its end on, a stop signal cancels the command's run
    // (or its reading of repositories) instead of ending the process on the spot.
    bool initialize();
    // The exit code of a read-only command: 3 when a stop signal reached it.
    int readOnlyResult(int code) const;
    bool setTargetDir();
    // The filters of --filter-packages; *ok turns false when an entry is no element=regex pair
    // (each such entry is logged).
    QHash<QString, QString> parsePackageFilters(bool *ok);
    // Whether the patterns are regular expressions the toolkit reads; logs the first that is
    // not, with the toolkit's reason.
    static bool checkPatterns(const QStringList &patterns);

    QStringList m_positionalArguments;
    std::unique_ptr<Nuvex::StopSignals> m_stopSignals;
};
