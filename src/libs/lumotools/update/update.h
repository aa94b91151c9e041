#pragma once

#include "installer/config/packagesource.h"
#include "lumotools/repository/updateinfo.h"

namespace LumoUpdater {

// A package offered by a repository: its index entry and the package source that listed it.
class Update
{
public:
    Update(const Nuvex::PackageSource &source, const UpdateInfo &info);

    QVariant data(const QString &name, const QVariant &defaultValue = QVariant()) const;
    // Every value of the index entry by its element name, for a reader that wants most of them.
    const QHash<QString, QVariant> &allData() const { return m_updateInfo.data; }
    Nuvex::PackageSource packageSource() const;

private:
    Nuvex::PackageSource m_packageSource;
    UpdateInfo m_updateInfo;
};

} // namespace LumoUpdater
