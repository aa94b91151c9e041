/*
 * Captures the command line and working folder at construction; the destructor launches the
 * program again from them if the flag was set meanwhile. The static functions reach that flag
 * through the one live instance.
 */
#include "selfrestarter.h"

#include "installer/system/detachedstart.h"
#include "installer/system/utils.h"

#include <QDir>
#include <QStringList>

class SelfRestarter::Private
{
public:
    QString executable;
    QStringList arguments;
    bool restartOnQuit = false;
    QString workingPath;

    static SelfRestarter *instance;
};

SelfRestarter *SelfRestarter::Private::instance = nullptr;

SelfRestarter::SelfRestarter(int argc, char *argv[])
    : d(new Private)
{
    QStringList arguments = Nuvex::parseCommandLineArgs(argc, argv);
    // The first entry becomes the program to start, so only the rest is passed as arguments.
    if (!arguments.isEmpty())
        d->executable = arguments.takeFirst();
    d->arguments = arguments;
    // Taken now, because the run may change its current folder before the destructor uses this.
    d->workingPath = QDir::currentPath();
    Q_ASSERT_X(!Private::instance, Q_FUNC_INFO, "Cannot create more than one SelfRestarter instance");
    Private::instance = this;
}

SelfRestarter::~SelfRestarter()
{
    Q_ASSERT_X(Private::instance == this, Q_FUNC_INFO,
               "Cannot create more than one SelfRestarter instance");
    if (d->restartOnQuit)
        Nuvex::startDetached(d->executable, d->arguments, d->workingPath);
    Private::instance = nullptr;
    delete d;
}

bool SelfRestarter::restartOnQuit()
{
    return Private::instance && Private::instance->d->restartOnQuit;
}

void SelfRestarter::setRestartOnQuit(bool restart)
{
    Q_ASSERT_X(Private::instance, Q_FUNC_INFO, "SelfRestarter instance must be created in main()");
    // Q_ASSERT_X is compiled out of release builds; there a request without an instance is
    // dropped.
    if (Private::instance)
        Private::instance->d->restartOnQuit = restart;
}
