/*
 * Each logging category is a static local to its function, built on first use, so code elsewhere
 * can log through it even during static initialization.
 */
#include "globals.h"

namespace Nuvex {

const QLoggingCategory &lcServer()
{
    static const QLoggingCategory category("tolv.server");
    return category;
}

const QLoggingCategory &lcProgressIndicator()
{
    static const QLoggingCategory category("tolv.progress.indicator");
    return category;
}

const QLoggingCategory &lcDeveloperBuild()
{
    static const QLoggingCategory category("tolv.developer.build");
    return category;
}

QStringList loggingCategories()
{
    // The progress and developer build categories are left out of this list.
    static const QStringList categories { QLatin1String(lcInstallerInstallLog().categoryName()),
                                          QLatin1String(lcServer().categoryName()) };
    return categories;
}

} // namespace Nuvex
