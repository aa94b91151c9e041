#pragma once

#include "orvanapp.h"

#include <QApplication>

#include <functional>

namespace Nuvex {
class PackageManagerCore;
class PackageManagerGui;
} // namespace Nuvex

// The graphical application of the wizard run mode: completes the start-up context, registers
// the wizard's fonts, runs the wizard under its run controller and turns the outcome into the
// process's exit code.
class Sandrel : public OrvanApp<QApplication>
{
    Q_OBJECT

public:
    // Builds the wizard over the run's core; the run controller owns what it returns.
    using WizardFactory = std::function<Nuvex::PackageManagerGui *(Nuvex::PackageManagerCore *)>;

    Sandrel(int &argc, char **argv);
    ~Sandrel() override;

    // Replaces the wizard the run shows (by default the installer wizard for an installer, else
    // the maintenance wizard); tests run the application over a wizard of their own.
    void setWizardFactory(const WizardFactory &factory);

    int run();

private:
    WizardFactory m_wizardFactory;
};
