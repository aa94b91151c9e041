#pragma once

// The one translation context of the installer's texts.

#include <QCoreApplication>
#include <QString>

namespace Nuvex {

// Texts of the installer are all translated in the one context "Nuvex".
inline QString translated(const char *text)
{
    return QCoreApplication::translate("Nuvex", text);
}

} // namespace Nuvex
