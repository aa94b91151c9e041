#pragma once

#include "lumotools/repository/localpackage.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace Nuvex {

// The installed packages a removal of the named ones has to see as components: those it may
// remove, those whose state it may change, and those a decision about either looks at. Every
// other package stays as it is recorded, its operations kept as stored, and a removal that
// loads only these decides exactly what one over the whole installation would.
//
// Nothing (load everything) where the narrower set could not answer for that: a name that is
// not an installed package as given, a tree key held twice, a value naming a variable, a cycle
// of dependencies.
std::optional<QSet<QString>> packagesARemovalLoads(
    const QHash<QString, LumoUpdater::LocalPackage> &installed, const QStringList &names);

} // namespace Nuvex
