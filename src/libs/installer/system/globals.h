#pragma once

#include <QLoggingCategory>
#include <QStringList>

namespace Nuvex {

const QLoggingCategory &lcInstallerInstallLog();
const QLoggingCategory &lcServer();
const QLoggingCategory &lcProgressIndicator();
const QLoggingCategory &lcDeveloperBuild();

// The categories offered to users in the help of the logging-rules option.
QStringList loggingCategories();

} // namespace Nuvex
