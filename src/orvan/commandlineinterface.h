#pragma once

#include "orvanapp.h"

#include <QCoreApplication>
#include <QHash>
#include <QStringList>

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
    bool initialize();
    bool setTargetDir();
    QHash<QString, QString> parsePackageFilters();

    QStringList m_positionalArguments;
};
