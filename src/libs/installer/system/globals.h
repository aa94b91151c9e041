#pragma once

#include "lumotools/system/installlog.h"

#include <QLoggingCategory>
#include <QStringList>

namespace Nuvex {

const QLoggingCategory &lcServer();
const QLoggingCategory &lcProgressIndicator();
const QLoggingCategory &lcDeveloperBuild();

// The categories offered to users in the help of the logging-rules option.
QStringList loggingCategories();

} // namespace Nuvex
