#pragma once

#include <QtGlobal>

// Records how the program was started and starts it again when the process ends, if a restart
// was asked for during the run. Exactly one lives at a time, made by the process entry.
class SelfRestarter
{
public:
    SelfRestarter(int argc, char *argv[]);
    ~SelfRestarter();

    static bool restartOnQuit();
    static void setRestartOnQuit(bool restart);

private:
    Q_DISABLE_COPY(SelfRestarter)
    class Private;
    Private *const d;
};
