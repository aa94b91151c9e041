#pragma once

#include <QStringList>

namespace Nuvex {

class Component;

// Finds combinations of component properties that the installer cannot honour well, so that
// package authors see them while they build an installer. Only reports; changes nothing.
class ComponentChecker
{
public:
    // The warnings for the component, untranslated, in a fixed order; an empty list for a null
    // component or one without a core. The maintenance modes get only the checks that concern
    // them.
    static QStringList checkComponent(Component *component);
};

} // namespace Nuvex
