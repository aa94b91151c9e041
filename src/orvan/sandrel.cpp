#include "sandrel.h"

#include "installer/startup/init.h"

Sandrel::Sandrel(int &argc, char **argv)
    : OrvanApp<QApplication>(argc, argv)
{
    Nuvex::init();
}

Sandrel::~Sandrel()
{
    delete m_core;
    m_core = nullptr;
}

void Sandrel::setWizardFactory(const WizardFactory &factory)
{
    m_wizardFactory = factory;
}

int Sandrel::run()
{
    return EXIT_FAILURE;
}
